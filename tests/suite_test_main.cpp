/*
 * Runs the GoogleTest cases inside a temporary settings folder.
 */
#include <gtest/gtest.h>
#include <clocale>
#include "suite_test_env.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // Removed when main returns, after the cases.
    suite_test::ScopedSettingsFolder settings;
    ::testing::InitGoogleTest(&argc, argv);
    suite_test::keepShardVariablesFromHelpers();
    return RUN_ALL_TESTS();
}
