// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The broker's address as the user writes it, and the state that Home
// Assistant reads: a saturated reading is no number.
#include "mqtt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tsl2581_export {
namespace {

struct UrlCase {
    const char *name;
    const char *url;
    bool ok;
    const char *host;
    int port;
    bool tls;
};
void PrintTo(const UrlCase &c, std::ostream *os)
{
    *os << c.name;
}

class MqttUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(MqttUrl, gives_host_port_and_tls_or_a_reason)
{
    const UrlCase &c = GetParam();
    Mqtt_Options options;
    std::string error;
    ASSERT_EQ(Parse_Mqtt_Url(c.url, options, error), c.ok) << error;
    if (!c.ok) {
        EXPECT_NE(error.find(c.url), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.tls, c.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MqttUrl,
    ::testing::Values(UrlCase{"plain_default_port", "mqtt://broker.local", true, "broker.local", 1883, false},
                      UrlCase{"tls_default_port", "mqtts://broker.local", true, "broker.local", 8883, true},
                      UrlCase{"a_port", "mqtt://10.0.0.2:1884", true, "10.0.0.2", 1884, false},
                      UrlCase{"ipv6", "mqtt://[::1]:1885", true, "::1", 1885, false},
                      UrlCase{"a_trailing_slash", "mqtt://host/", true, "host", 1883, false},
                      UrlCase{"another_scheme", "http://host", false, "", 0, false},
                      UrlCase{"no_host", "mqtt://:1883", false, "", 0, false},
                      UrlCase{"a_port_too_big", "mqtt://host:65536", false, "", 0, false},
                      UrlCase{"an_empty_port", "mqtt://host:", false, "", 0, false},
                      UrlCase{"credentials_in_the_url", "mqtt://user:pw@host", false, "", 0, false}),
    [](const ::testing::TestParamInfo<UrlCase> &info) { return std::string(info.param.name); });

TEST(StatePayload, sends_saturation_as_null_lux_never_as_65535)
{
    Reading saturated;
    saturated.lux = SATURATED_LUX;
    saturated.saturated = true;
    EXPECT_EQ(State_Payload(saturated), "{\"illuminance\":null,\"saturated\":true}");
    Reading reading;
    reading.lux = 420;
    EXPECT_EQ(State_Payload(reading), "{\"illuminance\":420,\"saturated\":false}");
}

}  // namespace
}  // namespace tsl2581_export
