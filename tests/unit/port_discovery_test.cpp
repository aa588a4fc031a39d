/*
 * Tests the Linux serial-port discovery against a fake root built in a temporary folder, so the
 * code under test reads a /dev and /sys tree the test controls instead of the machine's own.
 * fake_root creates device nodes, sysfs driver links, USB device attributes and /dev/serial links;
 * each test passes that root's path to find_port_candidates, find_port_details or
 * read_latency_timer and checks the order, notes, links, serial text and timer values that come
 * back. A byte pattern laid past the capacity passed in shows whether anything was written beyond
 * it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unix/port_discovery.h"

namespace fs = std::filesystem;

// A /dev and /sys in a temporary folder: each port gets its device node (an
// empty file will do) and, when it has a driver, the sysfs link naming it.
class fake_root {
public:
    fake_root()
    {
        char pattern[] = "/tmp/torva-ports-XXXXXX";
        // mkdtemp fills in the X characters of pattern in place; root_ takes a copy, so the path
        // outlives the local array.
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ + "/dev");
    }
    // remove_all deletes links themselves rather than their targets, and the tree goes with the
    // object, so each test starts from its own empty root.
    ~fake_root() { fs::remove_all(root_); }

    void add_port(const std::string &name, const std::string &driver)
    {
        // Only the node's existence matters; the temporary stream creates the file and closes at
        // the end of the statement.
        std::ofstream(root_ + "/dev/" + name).put('\0');
        // A port with no driver gets no /sys entry at all, which the notes test expects to be
        // reported as driver unknown.
        if (driver.empty())
            return;
        std::string device = root_ + "/sys/class/tty/" + name + "/device";
        fs::create_directories(device);
        // Five levels up from the link's folder is the root itself, and nothing is created under
        // root/bus, so the link dangles and its text alone carries the driver name.
        fs::create_symlink("../../../../../bus/usb-serial/drivers/" + driver, device + "/driver");
    }
    // A port on a USB adapter as sysfs shows it: the tty's device a link into
    // /sys/devices, under the interface and the USB device (with its
    // idVendor and, if given, its serial); FTDI's latency timer beside the
    // tty's device when given.
    void add_usb_port(const std::string &name, const std::string &driver, const std::string &usb_device,
                      const std::string &serial, const std::string &latency)
    {
        std::ofstream(root_ + "/dev/" + name).put('\0');
        // The USB device folder holds idVendor and serial, and the tty sits below an interface
        // folder named after it, as in 1-2/1-2:1.0/ttyUSB0.
        const std::string usb = root_ + "/sys/devices/pci0000:00/usb1/" + usb_device;
        const std::string device = usb + "/" + usb_device + ":1.0/" + name;
        fs::create_directories(device);
        // Every adapter gets the same idVendor, so ports can only be told apart by driver, serial
        // and links.
        std::ofstream(usb + "/idVendor") << "0403\n";
        if (!serial.empty())
            std::ofstream(usb + "/serial") << serial << "\n";
        if (!latency.empty())
            std::ofstream(device + "/latency_timer") << latency;
        fs::create_directories(root_ + "/sys/class/tty/" + name);
        // Unlike add_port, the device entry is an absolute link into /sys/devices, so the USB
        // device's idVendor and serial sit two folders above its target.
        fs::create_symlink(device, root_ + "/sys/class/tty/" + name + "/device");
        // Three levels up from the tty's folder is usb1, and nothing exists under it at that path,
        // so this link too names the driver only by its text.
        fs::create_symlink("../../../bus/usb-serial/drivers/" + driver, device + "/driver");
    }
    // A link udev keeps in /dev/serial/KIND (by-path, by-id).
    void add_link(const std::string &kind, const std::string &link, const std::string &name)
    {
        fs::create_directories(root_ + "/dev/serial/" + kind);
        // The link lives in /dev/serial/KIND, so two levels up is the root's /dev and the link
        // resolves to the node add_port or add_usb_port created.
        fs::create_symlink("../../" + name, root_ + "/dev/serial/" + kind + "/" + link);
    }
    // folder begins with a slash, as in "/sys", since it is appended straight to the root path.
    void remove(const std::string &folder) { fs::remove_all(root_ + folder); }
    const std::string &path() const { return root_; }

private:
    std::string root_;
};

struct port_spec {
    const char *name;
    const char *driver;
};

struct discovery_case {
    const char *label;
    std::vector<port_spec> ports;
    // Set to remove the whole /sys tree after the ports are made, leaving only the /dev nodes.
    bool without_sys;
    // The capacity handed to find_port_candidates; the slot at this index must stay untouched.
    int capacity;
    std::vector<std::string> expected;
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const discovery_case &c, std::ostream *os)
{
    *os << c.label;
}

class PortDiscovery : public ::testing::TestWithParam<discovery_case> {};

TEST_P(PortDiscovery, ListsCandidatesInTheOrderTheDefaultTakesThem)
{
    const discovery_case &c = GetParam();
    fake_root root;
    for (const port_spec &port : c.ports)
        root.add_port(port.name, port.driver);
    if (c.without_sys)
        root.remove("/sys");

    // One slot more than the largest capacity, every byte set to 'G': if the call respects
    // capacity, list[capacity] still starts with 'G' afterwards.
    port_candidate list[PORT_CANDIDATES_MAX + 1];
    std::memset(list, 'G', sizeof list);
    int count = find_port_candidates(root.path().c_str(), list, c.capacity);

    std::vector<std::string> names;
    // Only the first count entries are read, and only their file names, so the temporary root's
    // path drops out of the comparison.
    for (int i = 0; i < count; ++i)
        names.push_back(fs::path(list[i].device).filename().string());
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(list[c.capacity].device[0], 'G') << "wrote past the capacity";
}

// Created in scrambled order, so neither creation order nor plain name order would give the
// expected lists.
static const std::vector<port_spec> mixed_ports = {
    {"ttyUSB3", "pl2303"}, {"ttyUSB0", "ftdi_sio"}, {"ttyACM0", "cdc_acm"}, {"ttyS0", "serial8250"},
    {"ttyUSB2", "ftdi_sio"}, {"ttyUSB1", "cp210x"},
};

// Worked case one: cp210x's ttyUSB1 first, then the ftdi_sio ports ttyUSB0 and ttyUSB2, then
// ttyACM0 and ttyUSB3; ttyS0 is left out. Case two puts ttyUSB10 last, though it sorts first as
// text. With capacity 2 only ttyUSB1 and ttyUSB0 come back. Without /sys, ttyS1 is dropped and the
// rest keep the last group's order. The last case's names have no number, a non-digit tail, a
// suffix, a sign or another prefix, and none is listed.
INSTANTIATE_TEST_SUITE_P(
    FakeSysfs, PortDiscovery,
    ::testing::Values(
        discovery_case{"cp210x, then ftdi_sio, then the rest; ttyS never",
                       mixed_ports, false, PORT_CANDIDATES_MAX,
                       {"ttyUSB1", "ttyUSB0", "ttyUSB2", "ttyACM0", "ttyUSB3"}},
        discovery_case{"by number, not by text",
                       {{"ttyUSB10", "cp210x"}, {"ttyUSB2", "cp210x"}, {"ttyUSB1", "cp210x"}},
                       false, PORT_CANDIDATES_MAX, {"ttyUSB1", "ttyUSB2", "ttyUSB10"}},
        discovery_case{"more ports than capacity keeps the first in order",
                       mixed_ports, false, 2, {"ttyUSB1", "ttyUSB0"}},
        discovery_case{"no /sys: every USB port is of unknown kind",
                       {{"ttyUSB4", "cp210x"}, {"ttyACM1", "cdc_acm"}, {"ttyS1", ""}},
                       true, PORT_CANDIDATES_MAX, {"ttyACM1", "ttyUSB4"}},
        discovery_case{"names that only look like ports",
                       {{"ttyUSB", ""}, {"ttyUSBx", ""}, {"ttyUSB0.lock", ""}, {"ttyACM-1", ""},
                        {"ttyAMA0", ""}, {"usbmon0", ""}},
                       false, PORT_CANDIDATES_MAX, {}}));

TEST(PortDiscoveryNotes, SayTheDriverAndWhy)
{
    fake_root root;
    root.add_port("ttyUSB0", "cp210x");
    root.add_port("ttyUSB1", "ftdi_sio");
    root.add_port("ttyACM0", "cdc_acm");
    root.add_port("ttyUSB2", "");

    port_candidate list[4];
    // The capacity equals the port count, so all four return in group order: cp210x, ftdi_sio,
    // then cdc_acm and the driverless port.
    ASSERT_EQ(find_port_candidates(root.path().c_str(), list, 4), 4);
    EXPECT_EQ(std::string(list[0].device), root.path() + "/dev/ttyUSB0");
    EXPECT_STREQ(list[0].note, "cp210x (Silicon Labs CP210x, the box's usual adapter)");
    EXPECT_STREQ(list[1].note, "ftdi_sio (FTDI, the box's other adapter)");
    EXPECT_STREQ(list[2].note, "cdc_acm (a USB serial port of another kind)");
    EXPECT_STREQ(list[3].note, "driver unknown (a USB serial port of another kind)");
}

TEST(PortDiscoveryNotes, NoDevFolderMeansNoCandidates)
{
    fake_root root;
    // A missing /dev yields a count of zero rather than an error value.
    root.remove("/dev");
    port_candidate list[2];
    EXPECT_EQ(find_port_candidates(root.path().c_str(), list, 2), 0);
}

// Linux has no serial-device map and no COM ports: its rule names neither.
TEST(PortDiscoveryNotes, TheRuleNamesNoWindowsDevice)
{
    const std::string rule = serial_port_search_rule();
    for (const char *windows : {"\\Device", "COM", "VCP", "silabser", "registry"})
        EXPECT_EQ(rule.find(windows), std::string::npos) << windows;
    EXPECT_NE(rule.find("/dev/ttyUSB*"), std::string::npos);
}

TEST(PortDetails, LinksDriverSerialNumberAndLatencyTimer)
{
    fake_root root;
    // The timer text carries a line end, as sysfs gives it, and still reads as 16.
    root.add_usb_port("ttyUSB0", "ftdi_sio", "1-2", "A50285BI", "16\n");
    root.add_link("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    root.add_link("by-path", "pci-0000:00:14.0-usbv2-0:2:1.0-port0", "ttyUSB0");
    // Created after the usbv2 link, yet listed first below: the by-path links come back in byte
    // order, and '-' sorts before 'v'.
    root.add_link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
    // An identical adapter with no serial number: only its USB port tells it apart.
    root.add_usb_port("ttyUSB1", "cp210x", "1-3", "", "");
    root.add_link("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB1");
    // A serial holding bytes outside printable ASCII, and no /dev/serial links at all.
    root.add_usb_port("ttyACM0", "cdc_acm", "1-4", "B\x01\xe9", "");

    const std::string dev = root.path() + "/dev/serial/";
    port_details details;
    find_port_details(root.path().c_str(), "ttyUSB0", details);
    EXPECT_EQ(std::string(details.driver), "ftdi_sio");
    EXPECT_EQ(std::string(details.serial), "A50285BI");
    EXPECT_EQ(details.latency_ms, 16);
    ASSERT_EQ(details.by_path_count, 2);
    EXPECT_EQ(details.by_path[0], dev + "by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    EXPECT_EQ(details.by_path[1], dev + "by-path/pci-0000:00:14.0-usbv2-0:2:1.0-port0");
    ASSERT_EQ(details.by_id_count, 1);
    EXPECT_EQ(details.by_id[0], dev + "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    // details is reused; the empty serial, -1 timer and zero by-id count show this call resets
    // those fields rather than keeping ttyUSB0's.
    find_port_details(root.path().c_str(), "ttyUSB1", details);
    EXPECT_EQ(std::string(details.driver), "cp210x");
    EXPECT_EQ(std::string(details.serial), "");
    EXPECT_EQ(details.latency_ms, -1);
    EXPECT_EQ(details.by_id_count, 0);
    ASSERT_EQ(details.by_path_count, 1);
    EXPECT_EQ(details.by_path[0], dev + "by-path/pci-0000:00:14.0-usb-0:3:1.0-port0");

    // The maker's bytes: only printable ASCII is shown as it is.
    find_port_details(root.path().c_str(), "ttyACM0", details);
    // Each of the two bytes outside printable ASCII comes back as '?', so the text keeps its
    // length of three.
    EXPECT_EQ(std::string(details.serial), "B??");
    EXPECT_EQ(details.by_path_count + details.by_id_count, 0);
}

TEST(PortDetails, ALatencyTimerIsANumberOfMilliseconds)
{
    // Only a plain decimal from 1 to 255, with or without one trailing line end, is accepted;
    // empty text, words, a unit, a sign or 256 all give -1.
    const struct {
        const char *text;
        int ms;
    } cases[] = {{"1\n", 1}, {"16\n", 16}, {"255", 255}, {"", -1}, {"abc\n", -1}, {"16 ms\n", -1}, {"-1\n", -1},
                 {"256\n", -1}};
    for (const auto &c : cases) {
        // A fresh root per case, since create_symlink throws when the link from a previous case
        // already exists.
        fake_root root;
        root.add_usb_port("ttyUSB0", "ftdi_sio", "1-2", "", c.text);
        EXPECT_EQ(read_latency_timer(root.path().c_str(), "ttyUSB0"), c.ms) << c.text;
    }
    fake_root root;
    // add_port makes no device folder with a latency_timer, so there is nothing to read.
    root.add_port("ttyUSB0", "ftdi_sio");
    EXPECT_EQ(read_latency_timer(root.path().c_str(), "ttyUSB0"), -1) << "no timer in sysfs";
}
