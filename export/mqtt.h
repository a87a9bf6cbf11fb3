// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// The readings to an MQTT broker, as Home Assistant's MQTT discovery
// expects them: a retained config for an illuminance sensor and for a
// "saturated" binary sensor, availability with a last will, and the latest
// reading on a state topic at most once an interval. While the broker is
// away nothing is queued: the latest reading waits, the rest are dropped.
#ifndef EXPORT_MQTT_H
#define EXPORT_MQTT_H

#include "line.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <cstdint>
#include <string>

struct mosquitto;

namespace tsl2581_export {

struct Mqtt_Options {
    std::string host;
    int port = 0;
    bool tls = false;
    std::string cafile;  // empty: the system's certificate authorities
    std::string user;    // empty: no user name
    std::string password;
    std::string node;   // Home Assistant's node id: letters, digits, _ and -
    std::string topic;  // the state and availability topics' prefix
    std::string discovery_prefix = "homeassistant";
    int64_t interval_us = 0;  // at least this long between two states
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (1883, 8883); [v6] in brackets.
bool Parse_Mqtt_Url(const std::string &url, Mqtt_Options &options, std::string &error);

// The topics and payloads, for the broker and for the tests.
std::string Availability_Topic(const Mqtt_Options &options);
std::string State_Topic(const Mqtt_Options &options);
std::string Sensor_Config_Topic(const Mqtt_Options &options);
std::string Saturated_Config_Topic(const Mqtt_Options &options);
std::string Sensor_Config(const Mqtt_Options &options);
std::string Saturated_Config(const Mqtt_Options &options);
// {"illuminance":123,"saturated":false}, or null lux while saturated.
std::string State_Payload(const Reading &reading);

class Mqtt {
public:
    explicit Mqtt(Mqtt_Options options);
    ~Mqtt();
    Mqtt(const Mqtt &) = delete;
    Mqtt &operator=(const Mqtt &) = delete;

    // Starts connecting, in a thread of its own, which reconnects after
    // any failure with a backoff of 1 s doubling to 60 s. False with a
    // message.
    bool Start(std::string &error);
    void Take(const Reading &reading, int64_t now_us);
    // Announces after a (re)connection, sends a waiting state. False with a
    // message where the broker refused the credentials (no retry helps).
    bool Tick(int64_t now_us, std::string &error);
    // Availability offline, then disconnects.
    void Stop();

private:
    static void On_Connect(mosquitto *client, void *self, int rc);
    void Loop();
    void Note_Failure(int rc);
    static void On_Disconnect(mosquitto *client, void *self, int rc);
    static void On_Log(mosquitto *client, void *self, int level, const char *text);
    std::string Last_Error();
    std::string Where() const;  // HOST:PORT, for the lines said
    void Publish(const std::string &topic, const std::string &payload, int qos, bool retain);

    mosquitto *client_ = nullptr;
    std::thread loop_;
    int64_t sent_us_ = 0;
    Reading latest_{};
    std::string last_error_;  // libmosquitto's last error line, under error_lock_
    std::mutex error_lock_;
    Mqtt_Options options_;
    std::atomic<int> refused_{0};        // the broker's CONNACK code when it refused
    std::atomic<unsigned> failures_{0};  // failed connections and losses
    std::atomic<bool> connected_{false};
    std::atomic<bool> announce_{false};
    std::atomic<bool> closing_{false};  // the stop's disconnection is on its way
    std::atomic<bool> stop_{false};
    bool ever_connected_ = false;
    bool waiting_ = false;  // latest_ not yet sent
    bool ever_sent_ = false;
    bool said_away_ = false;
};

}  // namespace tsl2581_export

#endif
