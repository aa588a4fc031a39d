// The broker's options as the command line takes them: station --publish
// and collect, refused before anything is opened, and what an accepted line
// hands on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/request.h"
#include "tests/unit/captured_file.h"

namespace {

struct parsed_line {
    int code;
    std::string err;
};

parsed_line parse(std::vector<std::string> args, cli_request &request)
{
    args.insert(args.begin(), "torvactl");
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    captured_file out, err;
    const int code = parse_command_line(static_cast<int>(argv.size()), argv.data(), request, out.get(), err.get());
    return {code, err.text()};
}

class BrokerOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = ::testing::TempDir() + "torvactl_broker_" + std::to_string(getpid()) + "_";
        golden_ = base + "golden.json";
        ca_ = base + "ca.pem";
        empty_ = base + "empty.pem";
        std::ofstream(golden_) << R"({"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw",)"
                                  R"( "reversing": "timed-n"})";
        std::ofstream(ca_) << "-----BEGIN CERTIFICATE-----\n";
        std::ofstream(empty_) << "";
        unsetenv("TORVA_MQTT_PASSWORD");
    }

    void TearDown() override
    {
        for (const std::string &path : {golden_, ca_, empty_})
            std::remove(path.c_str());
        unsetenv("TORVA_MQTT_PASSWORD");
    }

    std::vector<std::string> station(std::vector<std::string> extra) const
    {
        std::vector<std::string> args = {"station", "--from", golden_, "--log", "audit.jsonl"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string golden_, ca_, empty_;
    static cli_request request_;
};

cli_request BrokerOptions::request_;

} // namespace

TEST_F(BrokerOptions, BadBrokersAndOptionsAreRefusedWithTheirFault)
{
    const std::string unreadable = ::testing::TempDir() + "torvactl_no_such_ca.pem";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {station({"--publish", "http://broker/plant"}), "does not start with mqtt:// or mqtts://"},
        {station({"--publish", "mqtt://broker"}), "no topic prefix"},
        {station({"--publish", "mqtt://broker/"}), "no topic prefix"},
        {station({"--publish", "mqtt:///plant"}), "names no host"},
        {station({"--publish", "mqtt://bro ker/plant"}), "names no host"},
        {station({"--publish", "mqtt://broker:0/plant"}), "port is not a number from 1 to 65535"},
        {station({"--publish", "mqtt://broker:65536/plant"}), "port is not a number"},
        {station({"--publish", "mqtt://broker:/plant"}), "port is not a number"},
        {station({"--publish", "mqtt://broker:1883x/plant"}), "port is not a number"},
        {station({"--publish", "mqtt://[::1/plant"}), "no IPv6 address"},
        {station({"--publish", "mqtt://user:secret@broker/plant"}), "may not hold a user or a password"},
        {station({"--publish", "mqtt://broker/plant/+"}), "holds a wildcard"},
        {station({"--publish", "mqtt://broker/plant/#"}), "holds a wildcard"},
        {station({"--publish", "mqtt://broker/pl#ant"}), "holds a wildcard"},
        {station({"--publish", "mqtt://broker/plant//line"}), "empty level"},
        {station({"--publish", "mqtt://broker/plant/"}), "empty level"},
        {station({"--publish", "mqtt://broker/plant\x01"}), "control character"},
        {station({"--publish", "mqtt://broker/plant?x=1"}), "query"},
        {station({"--publish", "mqtt://broker/" + std::string(256, 'p')}), "too long"},
        {station({"--mqtt-user", "line"}), "--mqtt-user needs --publish"},
        {station({"--mqtt-ca", "ca.pem"}), "--mqtt-ca needs --publish"},
        {station({"--publish", "mqtt://broker/plant", "--mqtt-ca", "ca.pem"}), "--mqtt-ca is for an mqtts://"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-ca", unreadable}), "cannot read the CA file"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-ca", "/"}), "cannot read the CA file"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-ca", "EMPTY"}), "(it is empty)"},
        {station({"--publish", "mqtt://broker/plant", "--mqtt-user", "two\nlines"}), "--mqtt-user must be"},
        {station({"--mqtt-cert", "bay.pem", "--mqtt-key", "bay.key"}), "--mqtt-cert needs --publish"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-cert", "CA"}), "--mqtt-cert needs --mqtt-key"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-key", "CA"}), "--mqtt-key needs --mqtt-cert"},
        {station({"--publish", "mqtt://broker/plant", "--mqtt-cert", "CA", "--mqtt-key", "CA"}),
         "--mqtt-cert is for an mqtts://"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-cert", unreadable, "--mqtt-key", "CA"}),
         "cannot read the client certificate"},
        {station({"--publish", "mqtts://broker/plant", "--mqtt-cert", "CA", "--mqtt-key", "EMPTY"}),
         "cannot read the client key"},
        {{"collect", "mqtts://broker/plant", "--log", "c.jsonl", "--mqtt-key", "CA"}, "--mqtt-key needs --mqtt-cert"},
        // The name is the topic level and the client id as it is.
        {station({"--publish", "mqtt://broker/plant", "--station", "bay 4"}), "the station's name must be 1 to 64"},
        {station({"--publish", "mqtt://broker/plant", "--station", "bay/4"}), "letters, digits, '.', '_' and '-'"},
        {station({"--publish", "mqtt://broker/plant", "--station", "bay+4"}), "(--station \"bay+4\")"},
        {station({"--publish", "mqtt://broker/plant", "--station", "bay#4"}), "the station's name must be"},
        {station({"--publish", "mqtt://broker/plant", "--id", "x"}), "'--id' does not apply to 'station'"},
        {{"read", "--publish", "mqtt://broker/plant"}, "'--publish' does not apply to 'read'"},
        {{"collect", "--log", "central.jsonl"}, "collect needs one broker"},
        {{"collect", "mqtt://a/p", "mqtt://b/p", "--log", "central.jsonl"}, "collect needs one broker"},
        {{"collect", "mqtt://broker/plant"}, "collect needs --log"},
        {{"collect", "mqtt://broker/+", "--log", "central.jsonl"}, "holds a wildcard"},
        {{"collect", "mqtt://broker/plant", "--log", "c.jsonl", "--id", "has space"}, "--id must be 1 to"},
        {{"collect", "mqtt://broker/plant", "--log", "c.jsonl", "--id", ""}, "--id must be 1 to"},
        {{"collect", "mqtt://broker/plant", "--log", "c.jsonl", "--publish", "mqtt://b/p"},
         "'--publish' does not apply to 'collect'"},
    };
    for (auto c : cases) {
        for (std::string &arg : c.first) {
            if (arg == "EMPTY")
                arg = empty_;
            if (arg == "CA")
                arg = ca_;
        }
        const parsed_line line = parse(c.first, request_);
        EXPECT_EQ(line.code, EXIT_USAGE) << c.second;
        EXPECT_NE(line.err.find(c.second), std::string::npos) << line.err;
        EXPECT_EQ(line.err.find('\n'), line.err.size() - 1) << line.err;
    }
}

TEST_F(BrokerOptions, AStationHandsOnTheBrokerAndThePasswordFromTheEnvironmentAlone)
{
    setenv("TORVA_MQTT_PASSWORD", "s3cret", 1);
    ASSERT_EQ(parse(station({"--publish", "mqtts://broker.plant.example:8884/plant/hall-2", "--mqtt-user", "line 7",
                             "--mqtt-ca", ca_}),
                    request_)
                  .code,
              -1);
    const broker_options &broker = request_.broker;
    EXPECT_TRUE(request_.has_broker);
    EXPECT_TRUE(broker.address.tls);
    EXPECT_STREQ(broker.address.host, "broker.plant.example");
    EXPECT_EQ(broker.address.port, 8884);
    EXPECT_STREQ(broker.address.prefix, "plant/hall-2");
    EXPECT_STREQ(broker.user, "line 7");
    EXPECT_STREQ(broker.password, "s3cret");
    EXPECT_STREQ(broker.ca_file, ca_.c_str());

    // Without a user no password is sent; each scheme has its port.
    ASSERT_EQ(parse(station({"--publish", "mqtt://10.0.0.5/plant"}), request_).code, -1);
    EXPECT_EQ(request_.broker.password, nullptr);
    EXPECT_EQ(request_.broker.address.port, 1883);
    EXPECT_FALSE(request_.broker.address.tls);
    ASSERT_EQ(parse(station({"--publish", "mqtts://[::1]/plant"}), request_).code, -1);
    EXPECT_STREQ(request_.broker.address.host, "::1");
    EXPECT_EQ(request_.broker.address.port, 8883);
    EXPECT_EQ(request_.broker.ca_file, nullptr);
    ASSERT_EQ(parse(station({}), request_).code, -1);
    EXPECT_FALSE(request_.has_broker);

    // A client certificate with its key; a name of every character allowed.
    ASSERT_EQ(parse(station({"--publish", "mqtts://broker/plant", "--mqtt-cert", ca_, "--mqtt-key", ca_, "--station",
                             "Bay-4_b.2"}),
                    request_)
                  .code,
              -1);
    EXPECT_STREQ(request_.broker.cert_file, ca_.c_str());
    EXPECT_STREQ(request_.broker.key_file, ca_.c_str());
    EXPECT_STREQ(request_.origin.station, "Bay-4_b.2");
    // With no --station, the host's name.
    ASSERT_EQ(parse(station({"--publish", "mqtt://broker/plant"}), request_).code, -1);
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_STREQ(request_.origin.station, host);
}

TEST_F(BrokerOptions, CollectTakesItsIdOrNamesItselfAfterTheHost)
{
    ASSERT_EQ(parse({"collect", "mqtt://127.0.0.1:1999/plant", "--log", "central.jsonl", "--id", "hall-2"}, request_)
                  .code,
              -1);
    EXPECT_EQ(request_.command, CLI_COLLECT);
    EXPECT_STREQ(request_.client_id, "hall-2");
    EXPECT_STREQ(request_.log_path, "central.jsonl");
    EXPECT_EQ(request_.broker.address.port, 1999);
    ASSERT_EQ(parse({"collect", "mqtt://broker/plant", "--log", "central.jsonl"}, request_).code, -1);
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(std::string(request_.client_id), std::string("torvactl-collect-") + host);
}
