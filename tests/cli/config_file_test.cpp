// A config file for station and collect (--config), parsed as torvactl parses
// it: every key reaching the request, each kind of fault refused with the
// file, the line and the key, the command line over the file, what --check
// prints, and boxes with short names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/request.h"
#include "cli/request_options.h"
#include "tests/cli/command_line_fixture.h"

namespace {

// FULL_SETTINGS's SHA-256, as sha256sum gives it.
const char *const FULL_SETTINGS_RECIPE = "8a3dfe6eb55f8305ce4f4460a9af0452445487cb43cd3fcd7789cd7ee337472d";

class ConfigFiles : public SettingsFiles {
protected:
    void SetUp() override
    {
        golden_ = write_file("golden.json", FULL_SETTINGS);
        ca_ = write_file("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    }

    // A station's config: its golden file and log, then body.
    std::string station_config(const std::string &body)
    {
        return write_file("station.toml", "from = \"" + golden_ + "\"\nlog = \"audit.jsonl\"\n" + body);
    }

    std::string golden_;
    std::string ca_;
};

bool has_setting(const cli_request &request, const std::string &key, const std::string &value,
                 const std::string &source)
{
    for (const setting_in_force &setting : request.settings) {
        if (setting.key == key)
            return setting.value == value && setting.source == source;
    }
    return false;
}

} // namespace

TEST_F(ConfigFiles, EveryStationKeyReachesTheRequest)
{
    const std::string body = "# bay 4, left to right\n"
                             "station = \"bay-4\"\n"
                             "order = \"WO-2026-0042\"\n"
                             "lot = \"L-17\"\n"
                             "operator = \"badge 311\"\n"
                             "count = 500\n"
                             "expect-recipe = \"" + std::string(FULL_SETTINGS_RECIPE) + "\"\n"
                             "listen = \"0.0.0.0:9100\"\n"
                             "publish = \"mqtts://broker.plant/hall-2\"\n"
                             "mqtt-user = \"bay4\"\n"
                             "mqtt-ca = \"" + ca_ + "\"\n"
                             "mqtt-cert = \"" + ca_ + "\"\n"
                             "mqtt-key = \"" + ca_ + "\"\n"
                             "timeout = 2.5\n"
                             "trace = \"wire.log\"\n"
                             "quiet = true\n"
                             "[boxes]\n"
                             "left = \"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\"\n"
                             "right_2 = \"COM7\"\n";
    const std::string path = station_config(body);
    const parse_outcome outcome = parse({"station", "--config", path});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    const cli_request &request = outcome.request;
    EXPECT_EQ(std::string(request.from_path), golden_);
    EXPECT_STREQ(request.log_path, "audit.jsonl");
    EXPECT_EQ(request.values.speed[2], 900);
    const unit_origin &origin = request.origin;
    EXPECT_EQ(std::string(origin.station) + "|" + origin.order + "|" + origin.lot + "|" + origin.operator_id,
              "bay-4|WO-2026-0042|L-17|badge 311");
    EXPECT_STREQ(origin.recipe, FULL_SETTINGS_RECIPE);
    EXPECT_EQ(request.count, 500);
    ASSERT_TRUE(request.listen);
    EXPECT_EQ(std::string(request.listen_address.host) + ":" + std::to_string(request.listen_address.port),
              "0.0.0.0:9100");
    ASSERT_TRUE(request.has_broker);
    EXPECT_STREQ(request.broker.user, "bay4");
    EXPECT_EQ(std::string(request.broker.ca_file), ca_);
    EXPECT_EQ(std::string(request.broker.cert_file) + "|" + request.broker.key_file, ca_ + "|" + ca_);
    EXPECT_DOUBLE_EQ(request.timeout_seconds, 2.5);
    EXPECT_STREQ(request.trace_path, "wire.log");
    EXPECT_TRUE(request.quiet);
    ASSERT_EQ(request.device_count, 2);
    EXPECT_EQ(std::string(request.box_names[0]) + "=" + request.devices[0],
              "left=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_EQ(std::string(request.box_names[1]) + "=" + request.devices[1], "right_2=COM7");
    EXPECT_EQ(std::string(request.config_path), path);

    // Each key a config may give is one here: an option added to the table
    // is a key to cover too.
    const std::string file = "\nfrom = \nlog = \n" + body;
    for (const option_entry &option : option_table()) {
        if ((option.commands & FOR_STATION) && option.config != CONFIG_NO_KEY && option.name != "--device") {
            EXPECT_NE(file.find("\n" + option_key(option) + " = "), std::string::npos) << option.name;
        }
    }
    EXPECT_TRUE(has_setting(request, "count", "500", path + ":8")) << path;
}

TEST_F(ConfigFiles, CollectTakesItsKeysAndTheBrokerUrl)
{
    const std::string path =
        write_file("collect.toml", "broker = \"mqtts://broker.plant/hall-2\"\nlog = \"central.jsonl\"\n"
                                   "mqtt-user = \"centre\"\nmqtt-ca = \"" + ca_ + "\"\nid = \"central-1\"\n");
    const parse_outcome outcome = parse({"collect", "--config", path});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    EXPECT_STREQ(outcome.request.log_path, "central.jsonl");
    EXPECT_STREQ(outcome.request.broker.address.host, "broker.plant");
    EXPECT_STREQ(outcome.request.broker.user, "centre");
    EXPECT_STREQ(outcome.request.client_id, "central-1");
    // The URL on the command line takes the place of the file's.
    const parse_outcome given = parse({"collect", "mqtts://other.plant/hall-3", "--config", path});
    ASSERT_EQ(given.code, -1) << given.err;
    EXPECT_STREQ(given.request.broker.address.host, "other.plant");
}

TEST_F(ConfigFiles, TheCommandLineTakesThePlaceOfTheFile)
{
    const std::string path = station_config("order = \"WO-1\"\nlot = \"L-1\"\n[boxes]\nleft = \"/dev/ttyUSB0\"\n"
                                            "right = \"/dev/ttyUSB1\"\n");
    const parse_outcome outcome =
        parse({"station", "--config", path, "--order", "WO-2", "--quiet", "--device", "bench=/dev/ttyUSB7"});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    EXPECT_STREQ(outcome.request.origin.order, "WO-2");
    EXPECT_STREQ(outcome.request.origin.lot, "L-1");
    EXPECT_TRUE(outcome.request.quiet);
    // The command line's boxes are the station's, none of the file's.
    ASSERT_EQ(outcome.request.device_count, 1);
    EXPECT_EQ(std::string(outcome.request.box_names[0]) + "=" + outcome.request.devices[0], "bench=/dev/ttyUSB7");
    // A value the command line replaces is not checked.
    const std::string bad_order = station_config("order = \"\"\n");
    EXPECT_EQ(parse({"station", "--config", bad_order, "--order", "WO-3"}).code, -1);
}

TEST_F(ConfigFiles, CheckShowsEachSettingInForceAndWhereItCameFrom)
{
    const std::string path = station_config("count = 7\n[boxes]\nleft = \"/dev/ttyUSB0\"\n");
    const parse_outcome outcome = parse({"station", "--config", path, "--timeout", ".5", "--check", "--station",
                                         "bay \"4\"", "--device", "/dev/ttyUSB1"});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    EXPECT_TRUE(outcome.request.check);
    captured_file out;
    print_settings_in_force(out.get(), outcome.request);
    EXPECT_EQ(out.text(), "device = \"/dev/ttyUSB1\"  # command line\n"
                          "timeout = 0.5  # command line\n"
                          "from = \"" + golden_ + "\"  # " + path + ":1\n"
                          "log = \"audit.jsonl\"  # " + path + ":2\n"
                          "station = \"bay \\\"4\\\"\"  # command line\n"
                          "count = 7  # " + path + ":3\n");
}

struct config_refusal {
    const char *what;
    std::string body;
    // The message's start after "torvactl: PATH:", the line first.
    std::string message;
};

void PrintTo(const config_refusal &c, std::ostream *os)
{
    *os << c.what;
}

class ConfigRefusal : public ConfigFiles, public ::testing::WithParamInterface<config_refusal> {};

// Every fault names the file, the line and the key, and ends the command
// with exit 2 before anything is opened.
TEST_P(ConfigRefusal, ExitsTwoNamingTheFileTheLineAndTheKey)
{
    const config_refusal &c = GetParam();
    const std::string path = station_config(c.body);
    const parse_outcome outcome = parse({"station", "--config", path});
    EXPECT_EQ(outcome.code, EXIT_USAGE);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("torvactl: " + path + ":" + c.message, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigRefusal,
    ::testing::Values(
        config_refusal{"unknown", "lot = \"L-1\"\nordre = \"WO-1\"\n",
                       "4: unknown key 'ordre' (see 'torvactl --help')"},
        config_refusal{"a table of none", "[mqtt]\nuser = \"bay4\"\n", "3: unknown key 'mqtt' (see 'torvactl --help')"},
        config_refusal{"another command's", "id = \"c-1\"\n", "3: key 'id' does not apply to 'station'"},
        config_refusal{"the command line's alone", "check = true\n", "3: unknown key 'check' (see 'torvactl --help')"},
        config_refusal{"the boxes twice", "device = \"/dev/ttyUSB0\"\n[boxes]\nleft = \"/dev/ttyUSB1\"\n",
                       " give the boxes in [boxes] or as device, not both"}));

INSTANTIATE_TEST_SUITE_P(
    Types, ConfigRefusal,
    ::testing::Values(
        config_refusal{"a string for an integer", "count = \"5\"\n",
                       "3: count must be an integer (without quotes), not a string"},
        config_refusal{"a float for an integer", "count = 5.0\n",
                       "3: count must be an integer (without quotes), not a float"},
        config_refusal{"a boolean for a number", "timeout = true\n",
                       "3: timeout must be a number (without quotes), not a boolean"},
        config_refusal{"an integer for a string", "listen = 9100\n",
                       "3: listen must be a string (in quotes), not an integer"},
        config_refusal{"an array for a string", "order = [\"WO-1\"]\n",
                       "3: order must be a string (in quotes), not an array"},
        config_refusal{"a date", "lot = 2026-12-12\n", "3: lot must be a string (in quotes), not a date or time"},
        config_refusal{"a string for a flag", "quiet = \"yes\"\n", "3: quiet must be true or false, not a string"},
        config_refusal{"a port that is no string", "[boxes]\nleft = 3\n",
                       "4: boxes.left must be a string (in quotes), not an integer"},
        config_refusal{"boxes that are no table", "boxes = \"/dev/ttyUSB0\"\n",
                       "3: boxes must be a table ([boxes], then NAME = \"PORT\" lines), not a string"},
        config_refusal{"a device list with a number", "device = [\"/dev/ttyUSB0\",\n  7]\n",
                       "4: device must be a string (in quotes), not an integer"},
        config_refusal{"a NUL that would cut the text", "order = \"WO\\u0000-1\"\n", "3: order holds a NUL character"}));

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigRefusal,
    ::testing::Values(
        config_refusal{"a count out of range", "count = 0\n",
                       "3: count must be a whole number of units from 1 to 1000000 (got \"0\")"},
        config_refusal{"a timeout in an exponent", "timeout = 1e-7\n",
                       "3: timeout must be a number of seconds above 0 and at most 3600 (got \"1e-07\")"},
        config_refusal{"an empty order", "order = \"\"\n",
                       "3: order must be 1 to 64 printable ASCII characters (got \"\")"},
        config_refusal{"a listener of no port", "listen = \"host:\"\n", "3: listen must be [HOST:]PORT"},
        config_refusal{"a pin that is no hash", "expect-recipe = \"abc\"\n",
                       "3: expect-recipe must be a SHA-256: 64 hexadecimal digits (got \"abc\")"},
        config_refusal{"a broker URL of no scheme", "publish = \"tcp://host/p\"\n", "3: publish: \"tcp://host/p\""},
        config_refusal{"a box name too long", "[boxes]\nleft-and-then-some = \"/dev/ttyUSB0\"\n",
                       "4: boxes.'left-and-then-some': a box's name is 1 to 16 letters, digits, '_' or '-'"},
        config_refusal{"a path with '=' and no name", "device = \"/tmp/a=b\"\n",
                       "3: device '/tmp/a=b': a box's name is 1 to 16 letters, digits, '_' or '-' (NAME=PATH; a "
                       "path with '=' in it is given with a name before it)"},
        config_refusal{"one name for two boxes", "device = [\"left=/dev/ttyUSB0\", \"left=/dev/ttyUSB1\"]\n",
                       "3: device 'left=/dev/ttyUSB1': 'left' already names another box; each box is called by "
                       "one name"}));

INSTANTIATE_TEST_SUITE_P(
    Syntax, ConfigRefusal,
    ::testing::Values(
        config_refusal{"no '='", "order\n", "3: not TOML: missing key-value separator `=`"},
        config_refusal{"a key twice", "order = \"WO-1\"\norder = \"WO-2\"\n",
                       "4: not TOML: value (\"order\") already exists."},
        config_refusal{"an unclosed string", "order = \"WO-1\n", "3: not TOML: the next token is not a valid string"},
        config_refusal{"nested past any key", "order = " + std::string(40, '[') + std::string(40, ']') + "\n",
                       "3: nested deeper than any key takes"},
        // However a string would hide them from the nesting's count.
        config_refusal{"brackets past any file's", "lot = \"" + std::string(257, '[') + "\"\n",
                       " more than 256 brackets and braces in all, more than any config file takes"},
        // Brackets in a string or a comment are no nesting: the file is read
        // on to its fault.
        config_refusal{"brackets in text", "lot = \"" + std::string(40, '[') + "\" # " + std::string(40, '{') +
                                               "\noperator = '''\n" + std::string(40, '{') + "'''\ncount = 0\n",
                       "6: count must be a whole number of units from 1 to 1000000 (got \"0\")"}));

// The golden file a config names is its key's: a file that cannot be read
// or that leaves settings open is placed at its line.
TEST_F(ConfigFiles, TheGoldenFileIsPlacedAtItsKey)
{
    const std::string missing = ::testing::TempDir() + "torvactl_no_golden.json";
    const std::string path = write_file("missing.toml", "log = \"audit.jsonl\"\n\nfrom = \"" + missing + "\"\n");
    const parse_outcome outcome = parse({"station", "--config", path});
    EXPECT_EQ(outcome.code, EXIT_USAGE);
    EXPECT_EQ(outcome.err.rfind("torvactl: " + path + ":3: from: cannot read " + missing + ": ", 0), 0u)
        << outcome.err;
    const std::string other = write_file("pinned.toml", "from = \"" + golden_ + "\"\nlog = \"audit.jsonl\"\n"
                                                        "expect-recipe = \"" + std::string(64, 'a') + "\"\n");
    const parse_outcome pinned = parse({"station", "--config", other});
    EXPECT_EQ(pinned.err.rfind("torvactl: " + other + ":3: expect-recipe: " + golden_ + ": its SHA-256 is ", 0), 0u)
        << pinned.err;
}

struct box_case {
    std::vector<std::string> devices;
    // Each box as "NAME=PATH", "=PATH" without a name; or the refusal.
    std::vector<std::string> boxes;
    std::string refusal;
};

void PrintTo(const box_case &c, std::ostream *os)
{
    for (const std::string &device : c.devices)
        *os << device << ' ';
}

class BoxNames : public SettingsFiles, public ::testing::WithParamInterface<box_case> {};

TEST_P(BoxNames, NamePathOrRefusal)
{
    const box_case &c = GetParam();
    std::vector<std::string> args = {"station", "--from", write_file("golden.json", FULL_SETTINGS), "--log", "a.jsonl"};
    for (const std::string &device : c.devices) {
        args.push_back("--device");
        args.push_back(device);
    }
    const parse_outcome outcome = parse(args);
    if (!c.refusal.empty()) {
        EXPECT_EQ(outcome.code, EXIT_USAGE);
        EXPECT_EQ(outcome.err, "torvactl: " + c.refusal + "\n");
        return;
    }
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    std::vector<std::string> boxes;
    for (int i = 0; i < outcome.request.device_count; ++i)
        boxes.push_back(std::string(outcome.request.box_names[i]) + "=" + outcome.request.devices[i]);
    EXPECT_EQ(boxes, c.boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Station, BoxNames,
    ::testing::Values(
        box_case{{"left=/dev/ttyUSB0", "/dev/ttyUSB1"}, {"left=/dev/ttyUSB0", "=/dev/ttyUSB1"}, ""},
        box_case{{"A-1_b=COM3"}, {"A-1_b=COM3"}, ""},
        box_case{{"sixteen-letters_=/dev/x"}, {"sixteen-letters_=/dev/x"}, ""},
        // The name ends at the first '=': the path may hold more.
        box_case{{"odd=/tmp/a=b"}, {"odd=/tmp/a=b"}, ""},
        box_case{{"/tmp/a=b"}, {},
                 "--device '/tmp/a=b': a box's name is 1 to 16 letters, digits, '_' or '-' (NAME=PATH; a path with "
                 "'=' in it is given with a name before it)"},
        box_case{{"seventeen-letters=/dev/x"}, {}, "--device 'seventeen-letters=/dev/x': a box's name is 1 to 16"
                                                   " letters, digits, '_' or '-' (NAME=PATH; a path with '=' in it "
                                                   "is given with a name before it)"},
        box_case{{"=/dev/x"}, {}, "--device '=/dev/x': a box's name is 1 to 16 letters, digits, '_' or '-' "
                                  "(NAME=PATH; a path with '=' in it is given with a name before it)"},
        box_case{{"left="}, {}, "--device 'left=': no device after the name"},
        box_case{{"left=/dev/ttyUSB0", "left=/dev/ttyUSB1"}, {},
                 "--device 'left=/dev/ttyUSB1': 'left' already names another box; each box is called by one name"},
        box_case{{"left=/dev/ttyUSB0", "left"}, {},
                 "--device 'left': 'left' already names another box; each box is called by one name"},
        box_case{{"a=/dev/ttyUSB0", "b=/dev/ttyUSB0"}, {}, "--device 'b=/dev/ttyUSB0': the device is given twice"}));

// Outside a station a box has no name: '=' is part of the path.
TEST(BoxNamesElsewhere, ReadTakesThePathAsItIs)
{
    const parse_outcome outcome = parse({"read", "--device", "left=/dev/ttyUSB0"});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    EXPECT_STREQ(outcome.request.device, "left=/dev/ttyUSB0");
}
