/*
 * Checks the value types behind a device address, plus the retry timing, mostly with tables of
 * input and expected result and with no connection. Option text is checked against a schema and
 * printed in a normal form; an endpoint joins such options with address, port and kind, and is
 * compared field by field and carried through XML attributes. The reconnect policy is given its
 * times as arguments, so its tests need no real clock and no waiting.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "ipcam/DeviceEndpoint.h"
#include "ipcam/EndpointOptions.h"
#include "ipcam/ReconnectPolicy.h"

using ipcam::SDeviceEndpoint;
using ipcam::SUrlBase;

namespace {

// Each entry is a key, a colon and the values allowed for it. The number of entries is passed
// separately, so the 3 in the constructor calls has to follow changes here.
const char* const kSchema[] = {"transport:tcp,udp,rtsph", "timestamp:server", "timezone:utc,camera"};

// Parse returns 0 when all is well, 1 for an unknown key and 2 for a value the schema does not
// allow. A problem does not stop it: "foo=1#transport=udp" returns 1 and still stores the
// transport. Both & and # separate pieces, keys and values are lower-cased, a repeated key keeps
// its last value, and printing sorts by key.
TEST(EndpointOptions, ParseResultsAndStoredValues)
{
    struct Case {
        const char* text;
        int result;
        const char* printed;
    } cases[] = {
        {"", 0, ""},
        {"transport=TCP&timestamp=Server", 0, "#timestamp=server#transport=tcp"},
        {"transport=http", 2, ""},               // stored as invalid, not printed
        {"foo=1#transport=udp", 1, "#transport=udp"},
        {"transport=udp&foo=1&timezone=bogus", 2, "#transport=udp"},  // the last problem counts
        {"timezone=bogus&foo=1", 1, ""},
        {"transport&transport=a=b", 0, ""},      // pieces without exactly one '=' are skipped
        {"#timezone=UTC", 0, "#timezone=utc"},
        {"transport=udp&transport=tcp", 0, "#transport=tcp"},
    };
    for (const Case& c : cases) {
        EndpointOptions options(kSchema, 3);
        EXPECT_EQ(options.Parse(c.text), c.result) << c.text;
        EXPECT_EQ(options.ToString(), c.printed) << c.text;
    }
}

// Each call reports its outcome in a number of its own: Find gives 1 for a rejected value, 2 for a
// missing key and 3 for a usable one; Set gives 4 for a new key and 5 for a replaced one; Erase
// gives 6, or 0 if there was nothing to remove. The output string is written only with result 3.
TEST(EndpointOptions, FindGetSetErase)
{
    EndpointOptions options(kSchema, 3);
    ASSERT_EQ(options.Parse("transport=http&timestamp=server"), 2);
    std::string value = "untouched";
    EXPECT_EQ(options.Find("transport", value), 1);
    EXPECT_EQ(options.Find("timezone", value), 2);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(options.Find("timestamp", value), 3);
    EXPECT_EQ(value, "server");
    EXPECT_EQ(options.Get("transport"), "");
    EXPECT_EQ(options.Get("timestamp"), "server");
    EXPECT_TRUE(options.HadRejectedValue());

    EXPECT_EQ(options.Set("Free", "As Given"), 4);  // no schema check, no lower-casing
    EXPECT_EQ(options.Set("Free", "Again"), 5);
    EXPECT_EQ(options.Get("Free"), "Again");
    EXPECT_EQ(options.Erase("Free"), 6);
    EXPECT_EQ(options.Erase("Free"), 0);
}

TEST(EndpointOptions, SchemaEntriesAndNoValidation)
{
    // A star accepts any value, and c is allowed although a blank and not a comma sets it off. An
    // entry without a colon does not make its key known, so lonely=x is what causes the result 1.
    const char* const schema[] = {"key:a|b c", "lonely", "any:*"};
    EndpointOptions options(schema, 3);
    EXPECT_EQ(options.Parse("key=b&key=c&any=whatever&lonely=x"), 1);
    EXPECT_EQ(options.ToString(), "#any=whatever#key=c");

    // Without a schema, any key and value is accepted, but parsing still lower-cases both.
    EndpointOptions open;
    EXPECT_EQ(open.Parse("Anything=Goes&x=1"), 0);
    EXPECT_EQ(open.ToString(), "#anything=goes#x=1");
}

TEST(EndpointOptions, EqualSetsPrintEqualTexts)
{
    EndpointOptions a(kSchema, 3), b(kSchema, 3);
    a.Parse("transport=udp&timezone=utc&timestamp=server");
    b.Parse("timestamp=server#timezone=utc#transport=udp");
    EXPECT_EQ(a.ToString(), b.ToString());
    EndpointOptions copy = a;
    EXPECT_EQ(copy.ToString(), a.ToString());
}

// Port mode 2 ignores the given 8080 and stores the standard port of the scheme, 443 or 80, which
// is left out of the text. In the other modes the given port is stored and printed, except that 0
// is stored as 0 and prints no port.
TEST(UrlBase, SchemeAndPort)
{
    struct Case {
        int scheme;
        int portMode;
        uint16_t port;
        uint16_t stored;
        const char* text;
    } cases[] = {
        {2, 2, 8080, 443, "https://cam/"}, {1, 2, 8080, 80, "http://cam/"},  {1, 1, 8080, 8080, "http://cam:8080/"},
        {1, 1, 0, 0, "http://cam/"},       {3, 3, 8443, 8443, "https://cam:8443/"},
    };
    for (const Case& c : cases) {
        SUrlBase base("cam", c.scheme, c.portMode, c.port);
        EXPECT_EQ(base.port, c.stored);
        EXPECT_EQ(base.ToString(), c.text);
    }
    EXPECT_EQ(SUrlBase("cam", true, 81).ToString(), "https://cam:81/");
}

// Compare returns a mask in which the differing fields set separate bits, so 0 means equal.
// Address and port together give 0x110, kind and options together 0x1001.
TEST(DeviceEndpoint, CompareMask)
{
    SDeviceEndpoint a(1, "10.0.0.1", 80, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    SDeviceEndpoint b = a;
    EXPECT_EQ(a.Compare(b), 0u);
    EXPECT_TRUE(a == b);
    b.address = "10.0.0.2";
    b.port = 81;
    EXPECT_EQ(a.Compare(b), 0x110u);
    b = a;
    b.kind = 3;
    b.SetOptionsString("#transport=tcp");
    EXPECT_EQ(a.Compare(b), 0x1001u);
    EXPECT_TRUE(a != b);
}

// Only the value "off", in any letter case, turns verification off; a value such as "no" leaves it
// on, so a typing error cannot disable it.
TEST(DeviceEndpoint, TlsVerificationIsOnUnlessTheAddressSaysOff)
{
    SDeviceEndpoint endpoint(3, "cam", 443, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    struct Case {
        const char* options;
        bool verifies;
    } cases[] = {{"", true}, {"#tlsverify=on", true}, {"#tlsverify=off", false}, {"#TLSVerify=Off", false},
                 {"#tlsverify=no", true}};
    // The rows share one endpoint, and "no" follows "off" on purpose of the check: verification is
    // on again, so setting options replaces the earlier ones.
    for (const Case& c : cases) {
        endpoint.SetOptionsString(c.options);
        EXPECT_EQ(endpoint.VerifiesTls(), c.verifies) << c.options;
    }
}

TEST(DeviceEndpoint, G726BitOrderOption)
{
    SDeviceEndpoint endpoint(1, "cam", 80, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    const struct {
        const char* options;
        const char* stored;
    } cases[] = {{"#g726=rfc3551", "#g726=rfc3551"},
                 {"#G726=RFC3551#transport=udp", "#g726=rfc3551#transport=udp"},
                 {"#g726=aal2", "#g726=aal2"},
                 {"#g726=msb", ""}};
    for (const auto& c : cases) {
        endpoint.SetOptionsString(c.options);
        EXPECT_EQ(endpoint.GetOptionsString(), c.stored) << c.options;
    }
}

TEST(DeviceEndpoint, XmlRoundTrip)
{
    SDeviceEndpoint endpoint(2, "old", 80, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    TiXmlElement in("Device");
    // The attribute carries address and options in one text, split at the first #. Saving joins
    // them again in normal form, which is why tlsverify comes before transport on the way out and
    // TCP is in lower case.
    in.SetAttribute("ipAddress", "10.1.2.3#transport=TCP#tlsverify=off");
    in.SetAttribute("Port", "8443");
    in.SetAttribute("HttpConfig", "3");
    ipcam::LoadEndpointXml(endpoint, in);
    EXPECT_EQ(endpoint.address, "10.1.2.3");
    EXPECT_EQ(endpoint.port, 8443);
    EXPECT_EQ(endpoint.kind, 3);
    EXPECT_EQ(endpoint.GetOptionsString(), "#tlsverify=off#transport=tcp");
    EXPECT_FALSE(endpoint.VerifiesTls());

    TiXmlElement out("Device");
    ipcam::SaveEndpointXml(endpoint, out);
    EXPECT_STREQ(out.Attribute("ipAddress"), "10.1.2.3#tlsverify=off#transport=tcp");
    EXPECT_STREQ(out.Attribute("Port"), "8443");
    EXPECT_STREQ(out.Attribute("HttpConfig"), "3");

    // Starting from different values and ending with a mask of 0 shows that the saved attributes
    // carry all the fields Compare looks at.
    SDeviceEndpoint copy(1, "", 0, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    ipcam::LoadEndpointXml(copy, out);
    EXPECT_EQ(copy.Compare(endpoint), 0u);
}

// A port is taken only if the whole text is a number that fits: cut to 16 bits, 65536 would become
// 0 and -1 would become 65535. With no ipAddress attribute, both the address and the options stay.
TEST(DeviceEndpoint, XmlLoadKeepsFieldsItCannotRead)
{
    for (const char* port : {"http", "", "65536", "-1", "80x", " 80"}) {
        SDeviceEndpoint endpoint(1, "cam", 8080, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
        endpoint.SetOptionsString("#transport=udp");
        TiXmlElement element("Device");
        element.SetAttribute("Port", port);
        element.SetAttribute("HttpConfig", "x");
        ipcam::LoadEndpointXml(endpoint, element);
        EXPECT_EQ(endpoint.port, 8080) << port;
        EXPECT_EQ(endpoint.kind, 1);
        EXPECT_EQ(endpoint.address, "cam");
        EXPECT_EQ(endpoint.GetOptionsString(), "#transport=udp");
    }
    SDeviceEndpoint endpoint(1, "cam", 8080, ipcam::kDeviceEndpointSchema, ipcam::kDeviceEndpointSchemaSize);
    endpoint.SetOptionsString("#transport=udp");
    TiXmlElement element("Device");
    element.SetAttribute("ipAddress", "plain");
    ipcam::LoadEndpointXml(endpoint, element);
    EXPECT_EQ(endpoint.address, "plain");
    EXPECT_EQ(endpoint.GetOptionsString(), "");  // an address without '#' empties the options
}

// The interval depends on the time since the first failure: 15 s at the start, 30 s from 300 s on,
// and the base itself in the late rows. The base caps it, and the time since the last attempt is
// deducted, down to 0. At 400 s with 5 s elapsed, this gives 30 - 5 = 25.
TEST(ReconnectPolicy, DefaultSchedule)
{
    using std::chrono::seconds;
    struct Case {
        int base;
        int sinceFirst;
        int sinceLast;
        int delay;
    } cases[] = {
        {300, 20, 13, 2},    {300, 400, 5, 25},  {300, 4000, 40, 260}, {300, 299, 20, 0},
        {300, 300, 0, 30},   // exactly at a threshold the next pair applies
        {300, 3300, 0, 300}, {300, 0, 0, 15},    {10, 100, 0, 10},     // the smaller of interval and base
        {20, 1000, 0, 20},   {5, 100, 0, 5},     {1, 5000, 0, 1},      // no floor of its own above 1 s
        {0, 100, 0, 15},     {-5, 5000, 0, 300}, {90000, 5000, 0, 86400},  // the server's value bounded
    };
    for (const Case& c : cases) {
        int base = c.base;
        // The base comes through a callback that refers to the local variable, so base has to
        // outlive the policy.
        ipcam::CReconnectPolicy policy([&base] { return base; });
        EXPECT_EQ(policy.ConnectTimeout(), 13u);
        EXPECT_EQ(policy.RequestTimeout(), 60u);
        const ipcam::SteadyTime first{seconds(1000)};
        const ipcam::SteadyTime now = first + seconds(c.sinceFirst);
        EXPECT_EQ(policy.NextDelay(now, first, now - seconds(c.sinceLast)), seconds(c.delay))
            << c.base << " " << c.sinceFirst << " " << c.sinceLast;
    }
}

// With a schedule passed in, the base works the other way round and raises short intervals: 5
// becomes 20 at 50 s. At 500 s the pair {1000, 120} applies and gives 120 - 10 = 110; past the
// last threshold the base is used. An empty schedule gives the base, but at least 10 s, without
// deducting elapsed time.
TEST(ReconnectPolicy, OwnSchedule)
{
    using std::chrono::seconds;
    const ipcam::SteadyTime first{seconds(1000)};
    struct Case {
        ipcam::CReconnectPolicy::Schedule schedule;
        int base;
        int sinceFirst;
        int sinceLast;
        int delay;
    } cases[] = {
        {{}, 60, 100, 30, 60},                    // nothing subtracted
        {{}, 3, 100, 30, 10},
        {{{100, 5}, {1000, 120}}, 20, 50, 0, 20},  // intervals raised to the base
        {{{100, 5}, {1000, 120}}, 20, 500, 10, 110},
        {{{100, 5}, {1000, 120}}, 20, 5000, 0, 20},
        {{{0, 45}}, 20, 5000, 0, 45},             // threshold 0 always qualifies
    };
    for (const Case& c : cases) {
        ipcam::CReconnectPolicy policy([&c] { return c.base; }, 5, 7, c.schedule);
        EXPECT_EQ(policy.ConnectTimeout(), 5u);
        const ipcam::SteadyTime now = first + seconds(c.sinceFirst);
        EXPECT_EQ(policy.NextDelay(now, first, now - seconds(c.sinceLast)), seconds(c.delay)) << c.sinceFirst;
    }
}

}  // namespace
