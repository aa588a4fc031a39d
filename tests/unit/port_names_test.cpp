#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/port_names.h"

TEST(PortValueNames, TriesTheBoxDriversNamesInOrderAndNoOthers)
{
    char name[100];
    ASSERT_TRUE(format_port_value_name(0, name, sizeof name));
    EXPECT_STREQ(name, "\\Device\\silabser0");
    ASSERT_TRUE(format_port_value_name(1, name, sizeof name));
    EXPECT_STREQ(name, "\\Device\\slabser0");
    ASSERT_TRUE(format_port_value_name(2, name, sizeof name));
    EXPECT_STREQ(name, "\\Device\\VCP0");
    // From index 2 the VCP names count up from zero: index 31 gives VCP29, so 32 indexes in all
    // and 32 is refused.
    ASSERT_TRUE(format_port_value_name(31, name, sizeof name));
    EXPECT_STREQ(name, "\\Device\\VCP29");
    EXPECT_FALSE(format_port_value_name(32, name, sizeof name));
}

TEST(PortValueNames, RefusesABufferTooSmall)
{
    char name[8];
    EXPECT_FALSE(format_port_value_name(0, name, sizeof name));
    // Refusing still leaves a terminated string: seven characters and a NUL fill the eight-byte
    // buffer.
    EXPECT_EQ(std::strlen(name), sizeof name - 1);
}

// Registry data as RegQueryValueExA hands it over: the bytes and their count,
// in a buffer of the program's capacity with a guard byte after it.
struct registry_case {
    const char *label;
    std::string data;
    bool accepted;
    std::string name_after;
};

void PrintTo(const registry_case &c, std::ostream *os)
{
    *os << c.label;
}

class AcceptPortName : public ::testing::TestWithParam<registry_case> {};

TEST_P(AcceptPortName, ChecksTerminatorAndLength)
{
    const registry_case &c = GetParam();
    char buffer[PORT_NAME_SIZE + 1];
    // The guard byte at index PORT_NAME_SIZE must still be 'G' afterwards; the data is copied raw,
    // with no terminator added.
    std::memset(buffer, 'G', sizeof buffer);
    std::memcpy(buffer, c.data.data(), c.data.size());

    EXPECT_EQ(accept_port_name(buffer, c.data.size(), PORT_NAME_SIZE), c.accepted) << c.label;
    EXPECT_EQ(buffer[PORT_NAME_SIZE], 'G') << "wrote past the buffer: " << c.label;
    if (c.accepted) {
        EXPECT_EQ(std::string(buffer), c.name_after) << c.label;
    }
}

static std::string text_of(std::size_t length, bool terminated)
{
    // length copies of 'C', plus a NUL only when terminated is set.
    std::string s(length, 'C');
    if (terminated)
        s.push_back('\0');
    return s;
}

// A name may arrive with or without its terminator and is cut at the first NUL, so "3\0\0\0" reads
// as "3". Empty data or a lone terminator is refused. 95 characters is the longest accepted,
// matching the device path limit below.
INSTANTIATE_TEST_SUITE_P(
    RegistryData, AcceptPortName,
    ::testing::Values(registry_case{"ordinary string", std::string("COM7", 5), true, "COM7"},
                      registry_case{"stored without terminator", "COM12", true, "COM12"},
                      registry_case{"empty data", "", false, ""},
                      registry_case{"only a terminator", std::string(1, '\0'), false, ""},
                      registry_case{"dword-like data ends early", std::string("3\0\0\0", 4), true, "3"},
                      registry_case{"95 characters fit the device path", text_of(95, true), true,
                                    text_of(95, false)},
                      registry_case{"96 characters do not", text_of(96, true), false, ""},
                      registry_case{"fills the buffer with no terminator", text_of(100, false), false, ""}));

TEST(DevicePath, PrefixesTheDeviceNamespace)
{
    char path[DEVICE_PATH_SIZE];
    ASSERT_TRUE(format_device_path("COM12", path, sizeof path));
    EXPECT_STREQ(path, "\\\\.\\COM12");
}

TEST(DevicePath, RefusesAPathThatWouldNotFit)
{
    std::string longest(95, 'C'), too_long(96, 'C');
    char path[DEVICE_PATH_SIZE];
    // The four-character prefix plus 95 characters and a terminator make 100 bytes, which fit; 96
    // characters make 101, which do not.
    EXPECT_TRUE(format_device_path(longest.c_str(), path, sizeof path));
    EXPECT_FALSE(format_device_path(too_long.c_str(), path, sizeof path));
}
