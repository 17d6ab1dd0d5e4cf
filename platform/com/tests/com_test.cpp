/*
 * Checks the text form of identifiers, the lookup of a server path and the loader's error codes.
 * The registry test takes one class through successive states, from no key, to a key without a
 * value, to a path that cannot be loaded, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <platform/registry/Registry.h>
#include <platform/com/ClassRegistry.h>

using namespace platform;
using namespace platform::com;

TEST(Guid, TextRoundTripIsBracedUpperCase) {
    const Guid g = makeGuid(0xA18FFAB3, 0x0AB2, 0x40EF, 0x9686, 0x94271FDA1DB3ull);
    EXPECT_EQ(guidToString(g), "{A18FFAB3-0AB2-40EF-9686-94271FDA1DB3}");
    // Lower-case input must give the same identifier, although guidToString writes upper case.
    const auto back = guidFromString("{a18ffab3-0ab2-40ef-9686-94271fda1db3}");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
    EXPECT_EQ(guidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
}

TEST(Guid, MalformedTextIsRefused) {
    // The string with the hyphen moved to the end still has 38 characters and both braces, so it
    // gets past the length check and fails at body offset 8, where a digit stands instead of a
    // hyphen.
    for (const char* bad : {"", "A18FFAB3-0AB2-40EF-9686-94271FDA1DB3", "{A18FFAB3-0AB2-40EF-9686-94271FDA1DB3",
                            "{A18FFAB3-0AB2-40EF-9686-94271FDA1DBG}", "{A18FFAB30AB2-40EF-9686-94271FDA1DB3-}",
                            " {A18FFAB3-0AB2-40EF-9686-94271FDA1DB3}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(guidFromString(bad));
    }
}

TEST(ClassRegistry, UnregisteredOrEmptyServerIsClassNotRegistered) {
    const Guid clsid = makeGuid(0x11111111, 0x2222, 0x3333, 0x4444, 0x555555555555ull);
    // The class an earlier run in this process registered is gone first.
    reg::deleteTree(RegKey::classesRoot(), "CLSID\\" + guidToString(clsid));
    std::string path;
    EXPECT_EQ(findInprocServer(clsid, path), REGDB_E_CLASSNOTREG);

    RegKey server;
    ASSERT_EQ(reg::createKey(RegKey::classesRoot(), "CLSID\\" + guidToString(clsid) + "\\InprocServer32", server),
              ERROR_SUCCESS);
    EXPECT_EQ(findInprocServer(clsid, path), REGDB_E_CLASSNOTREG);  // no default value yet

    ASSERT_EQ(reg::setStringUtf8(server, "", "/nonexistent/driver.so"), ERROR_SUCCESS);
    // The lookup only reads the registry, so a path to a file that does not exist still succeeds;
    // the load below is what fails.
    EXPECT_EQ(findInprocServer(clsid, path), S_OK);
    EXPECT_EQ(path, "/nonexistent/driver.so");

    ComObject<IUnknown> object;
    EXPECT_EQ(createInstance(clsid, IID_IUnknown, object), CO_E_DLLNOTFOUND);
    EXPECT_FALSE(object);
}

TEST(InprocServer, SharedObjectWithoutEntryPointIsRefused) {
    // Any shared object will do that is not a server: the C library.
    std::shared_ptr<InprocModule> module;
    // The library itself loads, which takes the test past CO_E_DLLNOTFOUND to the check for
    // DllGetClassObject.
    EXPECT_EQ(InprocModule::load("libm.so.6", module), CO_E_ERRORINDLL);
    EXPECT_FALSE(module);
}
