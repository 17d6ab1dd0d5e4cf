/*
 * Registers everything against a real string table and checks one localised list, three text
 * parameters and the total count.
 */
#include <player/parameters/localised/LocalisedParameters.h>
#include <player/parameters/names/ParameterNames.h>

#include <shared/support/CZRTResource.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Lumivex;

TEST(LocalisedParameters, ListItemsAndOneTextParameterPerKey) {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // The locale is fixed beforehand because the texts expected below are English.
    CZRTResource strings;
    LXParameterManager registry;
    registerAllParameters(registry, strings);

    std::vector<std::string> items;
    registry.getParameter(ParameterName::ViewMenu::SwitchView)->getListItems(items);
    EXPECT_EQ(items, (std::vector<std::string>{"Player", "Edit"}));

    EXPECT_EQ(registry.getParameter("Menu_Item_ShowEdit")->getValue().asString(), "Edit");
    EXPECT_EQ(registry.getParameter("Message_TwoLines")->getValue().asString(), "First\nSecond");
    EXPECT_EQ(registry.getParameter("Common_Language")->getKind(), ParameterKind::String);
    // The count is exact, so adding a fixed parameter or a table key changes it.
    EXPECT_EQ(registry.size(), 351u + 4u);
}
