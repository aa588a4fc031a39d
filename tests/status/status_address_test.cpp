// --listen's address, for the station and the collector alike.
#include <gtest/gtest.h>

#include <string>

#include "status/status_address.h"

TEST(StatusAddress, HostAndPortOrRefusal)
{
    const struct {
        const char *text;
        bool taken;
        const char *host;
        int port;
    } cases[] = {
        {"9100", true, "127.0.0.1", 9100},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"station-7.plant_a:65535", true, "station-7.plant_a", 65535},
        {"[::1]:9100", true, "::1", 9100},
        {"[fe80::1:2]:1", true, "fe80::1:2", 1},
        {"0", false, "", 0},
        {"65536", false, "", 0},
        {"123456", false, "", 0},
        {"+80", false, "", 0},
        {"80 ", false, "", 0},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"::1:80", false, "", 0},
        {"[::1]", false, "", 0},
        {"[::1]80", false, "", 0},
        {"[host]:80", false, "", 0},
        {"a/b:80", false, "", 0},
        {"a b:80", false, "", 0},
    };
    for (const auto &c : cases) {
        status_address address{};
        ASSERT_EQ(parse_status_address(c.text, address), c.taken) << c.text;
        if (c.taken) {
            // Host and port are joined into one string so a failing row shows both values at once.
            EXPECT_EQ(std::string(address.host) + " " + std::to_string(address.port),
                      std::string(c.host) + " " + std::to_string(c.port));
        }
    }
    status_address address{};
    // A host as long as STATUS_HOST_SIZE is refused, so an accepted host must be shorter than that
    // size.
    EXPECT_FALSE(parse_status_address((std::string(STATUS_HOST_SIZE, 'a') + ":80").c_str(), address));
}
