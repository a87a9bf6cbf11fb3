// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
#include "mqtt.h"

#include <mosquitto.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>

#include <cstdio>
#include <utility>

#include "io.h"

namespace tsl2581_export {

namespace {

constexpr int DEFAULT_PORT = 1883;
constexpr int DEFAULT_TLS_PORT = 8883;
constexpr int MAX_PORT = 65535;
constexpr int KEEPALIVE_S = 30;
constexpr unsigned RECONNECT_MIN_S = 1;
constexpr unsigned RECONNECT_MAX_S = 60;
constexpr unsigned LOOP_TIMEOUT_MS = 100;
constexpr unsigned MS_PER_S = 1000;
constexpr unsigned STOP_TIMEOUT_MS = 2000;
// Home Assistant's conventions: configs and availability retained, at
// least once; the measurements as they come, not retained (a restarted
// Home Assistant waits for the next one rather than showing an old one).
constexpr int CONFIG_QOS = 1;
constexpr int STATE_QOS = 0;
constexpr char ONLINE[] = "online";
constexpr char OFFLINE[] = "offline";
constexpr char SYSTEM_CA_PATH[] = "/etc/ssl/certs";
// MQTT 3.1.1's refusals that no retry mends.
constexpr int CONNACK_BAD_CREDENTIALS = 4;
constexpr int CONNACK_NOT_AUTHORISED = 5;

// The node id is made of letters, digits, _ and - (main checks it), so
// that it needs no escaping in a topic or in JSON.
std::string Device(const Mqtt_Options &o) {
    return "\"device\":{\"identifiers\":[\"tsl2581_" + o.node + "\"],\"name\":\"TSL2581 light meter " + o.node +
           "\",\"manufacturer\":\"ams\",\"model\":\"TSL2581\",\"sw_version\":\"" TSL2581_VERSION
           "\"},"
           "\"origin\":{\"name\":\"tsl2581-export\",\"sw_version\":\"" TSL2581_VERSION "\"}";
}

std::string Common(const Mqtt_Options &o) {
    return "\"state_topic\":\"" + State_Topic(o) + "\",\"availability_topic\":\"" + Availability_Topic(o) +
           "\",\"payload_available\":\"" + ONLINE + "\",\"payload_not_available\":\"" + OFFLINE + "\"," + Device(o);
}

}  // namespace

bool Parse_Mqtt_Url(const std::string &url, Mqtt_Options &options, std::string &error) {
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        options.tls = false;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        options.tls = true;
        rest = url.substr(8);
    } else {
        error = "the broker's address is mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string port;
    bool port_given = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "no ']' after the IPv6 address in '" + url + "'";
            return false;
        }
        options.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                error = "':' or nothing comes after ']' in '" + url + "'";
                return false;
            }
            port = rest.substr(close + 2);
            port_given = true;
        }
    } else {
        const size_t colon = rest.find(':');
        options.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            port_given = true;
        }
    }
    if (options.host.empty() || options.host.find_first_of("/@?#") != std::string::npos) {
        error = "no host name in '" + url + "' (user names and passwords are options of their own)";
        return false;
    }
    options.port = options.tls ? DEFAULT_TLS_PORT : DEFAULT_PORT;
    if (port_given) {
        int value = 0;
        const char *end = port.data() + port.size();
        const std::from_chars_result parsed = std::from_chars(port.data(), end, value);
        if (parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > MAX_PORT) {
            error = "the port in '" + url + "' is not a number from 1 to 65535";
            return false;
        }
        options.port = value;
    }
    return true;
}

std::string Availability_Topic(const Mqtt_Options &o) { return o.topic + "/availability"; }
std::string State_Topic(const Mqtt_Options &o) { return o.topic + "/state"; }
std::string Sensor_Config_Topic(const Mqtt_Options &o) {
    return o.discovery_prefix + "/sensor/" + o.node + "/illuminance/config";
}
std::string Saturated_Config_Topic(const Mqtt_Options &o) {
    return o.discovery_prefix + "/binary_sensor/" + o.node + "/saturated/config";
}

std::string Sensor_Config(const Mqtt_Options &o) {
    // While saturated the template gives None, which Home Assistant keeps
    // as "unknown": no number in the history; the state's attributes say
    // saturated (docs/export.md).
    return "{\"name\":\"Illuminance\",\"unique_id\":\"tsl2581_" + o.node +
           "_illuminance\",\"device_class\":\"illuminance\",\"unit_of_measurement\":\"lx\","
           "\"state_class\":\"measurement\",\"value_template\":\"{{ value_json.illuminance }}\","
           "\"json_attributes_topic\":\"" +
           State_Topic(o) + "\"," + Common(o) + "}";
}

std::string Saturated_Config(const Mqtt_Options &o) {
    return "{\"name\":\"Saturated\",\"unique_id\":\"tsl2581_" + o.node +
           "_saturated\",\"value_template\":\"{{ 'ON' if value_json.saturated else 'OFF' }}\","
           "\"entity_category\":\"diagnostic\"," +
           Common(o) + "}";
}

std::string State_Payload(const Reading &reading) {
    if (reading.saturated) {
        return "{\"illuminance\":null,\"saturated\":true}";
    }
    return "{\"illuminance\":" + std::to_string(reading.lux) + ",\"saturated\":false}";
}

Mqtt::Mqtt(Mqtt_Options options) : options_(std::move(options)) {}

Mqtt::~Mqtt() {
    Stop();
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
    (void)mosquitto_lib_cleanup();
}

bool Mqtt::Start(std::string &error) {
    (void)mosquitto_lib_init();
    const std::string id = "tsl2581-export-" + options_.node;
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) {
        error = "cannot make an MQTT client (out of memory)";
        return false;
    }
    (void)mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, On_Connect);
    mosquitto_disconnect_callback_set(client_, On_Disconnect);
    mosquitto_log_callback_set(client_, On_Log);
    const std::string availability = Availability_Topic(options_);
    int rc = mosquitto_will_set(client_, availability.c_str(), sizeof OFFLINE - 1, OFFLINE, CONFIG_QOS, true);
    if (rc == MOSQ_ERR_SUCCESS && !options_.user.empty()) {
        rc = mosquitto_username_pw_set(client_, options_.user.c_str(),
                                       options_.password.empty() ? nullptr : options_.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && options_.tls) {
        rc = mosquitto_tls_set(client_, options_.cafile.empty() ? nullptr : options_.cafile.c_str(),
                               options_.cafile.empty() ? SYSTEM_CA_PATH : nullptr, nullptr, nullptr, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_threaded_set(client_, true);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    // A broker not reachable yet (one that starts after us) is the loop's
    // to try again, as any later failure.
    rc = mosquitto_connect_async(client_, options_.host.c_str(), options_.port, KEEPALIVE_S);
    if (rc != MOSQ_ERR_SUCCESS) {
        Note_Failure(rc);
    }
    loop_ = std::thread([this] { Loop(); });
    return true;
}

// libmosquitto's own loop (mosquitto_loop_forever) gives up for good on
// some errors, a failed TLS handshake among them: this one tries again
// after every failure, 1 s later, twice as long each time up to 60 s.
void Mqtt::Loop() {
    unsigned delay_s = RECONNECT_MIN_S;
    while (!stop_.load()) {
        const int rc = mosquitto_loop(client_, LOOP_TIMEOUT_MS, 1);
        if (rc == MOSQ_ERR_SUCCESS) {
            if (connected_) {
                delay_s = RECONNECT_MIN_S;
            }
            continue;
        }
        if (closing_.load()) {
            return;  // disconnected at the stop, what was queued sent
        }
        connected_ = false;
        Note_Failure(rc);
        for (unsigned waited_ms = 0; waited_ms < delay_s * MS_PER_S && !stop_.load(); waited_ms += LOOP_TIMEOUT_MS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_TIMEOUT_MS));
        }
        delay_s = std::min(delay_s * 2, RECONNECT_MAX_S);
        if (!stop_.load()) {
            const int again = mosquitto_reconnect(client_);
            if (again != MOSQ_ERR_SUCCESS) {
                Note_Failure(again);
            }
        }
    }
}

void Mqtt::Note_Failure(int rc) {
    const int saved = errno;
    ++failures_;
    const std::lock_guard<std::mutex> hold(error_lock_);
    if (last_error_.empty()) {
        last_error_ = rc == MOSQ_ERR_ERRNO ? Error_Text(saved) : mosquitto_strerror(rc);
    }
}

void Mqtt::On_Connect(mosquitto * /*client*/, void *self, int rc) {
    auto *mqtt = static_cast<Mqtt *>(self);
    if (rc == 0) {
        mqtt->connected_ = true;
        mqtt->announce_ = true;
        const std::lock_guard<std::mutex> hold(mqtt->error_lock_);
        mqtt->last_error_.clear();
    } else {
        mqtt->refused_ = rc;
    }
}

void Mqtt::On_Disconnect(mosquitto * /*client*/, void *self, int /*rc*/) {
    static_cast<Mqtt *>(self)->connected_ = false;
}

void Mqtt::On_Log(mosquitto * /*client*/, void *self, int level, const char *text) {
    // libmosquitto's reason for a failed connection (TLS among them).
    if (level != MOSQ_LOG_ERR || text == nullptr) {
        return;
    }
    auto *mqtt = static_cast<Mqtt *>(self);
    const std::lock_guard<std::mutex> hold(mqtt->error_lock_);
    mqtt->last_error_ = text;
}

std::string Mqtt::Where() const { return options_.host + ":" + std::to_string(options_.port); }

std::string Mqtt::Last_Error() {
    const std::lock_guard<std::mutex> hold(error_lock_);
    std::string error = last_error_.empty() ? "no connection" : last_error_;
    last_error_.clear();
    return error;
}

void Mqtt::Publish(const std::string &topic, const std::string &payload, int qos, bool retain) {
    // Not connected: MOSQ_ERR_NO_CONN, and nothing is queued.
    (void)mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                            retain);
}

void Mqtt::Take(const Reading &reading, int64_t now_us) {
    latest_ = reading;
    waiting_ = true;
    std::string ignored;
    (void)Tick(now_us, ignored);
}

bool Mqtt::Tick(int64_t now_us, std::string &error) {
    const int refused = refused_;
    if (refused == CONNACK_BAD_CREDENTIALS || refused == CONNACK_NOT_AUTHORISED) {
        error = "the MQTT broker at " + Where() + " refused the connection: " + mosquitto_connack_string(refused) +
                (options_.user.empty() ? " (no user name given)" : " (user " + options_.user + ")");
        return false;
    }
    if (!connected_) {
        if (!said_away_ && ever_connected_) {
            Say("lost the MQTT broker at " + Where() + ": trying again, readings are dropped meanwhile");
            said_away_ = true;
        } else if (!said_away_ && failures_ > 0) {
            Say("cannot connect to the MQTT broker at " + Where() + " (" + Last_Error() + "): trying again");
            said_away_ = true;
        }
        return true;
    }
    if (announce_.exchange(false)) {
        ever_connected_ = true;
        if (said_away_) {
            Say("connected to the MQTT broker at " + Where());
            said_away_ = false;
        }
        Publish(Sensor_Config_Topic(options_), Sensor_Config(options_), CONFIG_QOS, true);
        Publish(Saturated_Config_Topic(options_), Saturated_Config(options_), CONFIG_QOS, true);
        Publish(Availability_Topic(options_), ONLINE, CONFIG_QOS, true);
    }
    if (waiting_ && (!ever_sent_ || now_us - sent_us_ >= options_.interval_us)) {
        Publish(State_Topic(options_), State_Payload(latest_), STATE_QOS, false);
        waiting_ = false;
        ever_sent_ = true;
        sent_us_ = now_us;
    }
    return true;
}

void Mqtt::Stop() {
    if (client_ == nullptr || !loop_.joinable()) {
        return;
    }
    // Offline, then the disconnection, which the loop sends after it
    // (a clean disconnection fires no last will); then the loop ends, at
    // the latest STOP_TIMEOUT_MS later.
    closing_ = true;
    if (connected_) {
        (void)mosquitto_publish(client_, nullptr, Availability_Topic(options_).c_str(), sizeof OFFLINE - 1, OFFLINE,
                                CONFIG_QOS, true);
        (void)mosquitto_disconnect(client_);
        for (unsigned waited_ms = 0; connected_ && waited_ms < STOP_TIMEOUT_MS; waited_ms += LOOP_TIMEOUT_MS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_TIMEOUT_MS));
        }
    }
    stop_ = true;
    loop_.join();
}

}  // namespace tsl2581_export
