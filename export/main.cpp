// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2027 The tsl2581 authors
// tsl2581-export: carries the light meter's readings on, from its standard
// output (tsl2581 | tsl2581-export ...) or from its journal namespace, to
// the sinks named: an MQTT broker for Home Assistant, a file for
// Prometheus' node_exporter, a CSV history of one line a minute.
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "io.h"
#include "history.h"
#include "journal.h"
#include "line.h"
#include "mqtt.h"
#include "textfile.h"

namespace tsl2581_export {
namespace {

constexpr int STATUS_STOPPED = 0;
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;
constexpr int TICK_MS = 200;  // how often the sinks look at the clock
constexpr size_t READ_CHUNK = 4096;
constexpr int64_t US_PER_S = 1000000;
constexpr double DEFAULT_MQTT_INTERVAL_S = 5.0;
constexpr size_t QUOTED_MAX = 60;
constexpr size_t SKIP_KINDS = 5;
constexpr int DECIMAL = 10;
constexpr char PASSWORD_CREDENTIAL[] = "mqtt-password";
constexpr uint64_t MIN_CSV_BYTES = 1000;

constexpr char USAGE[] =
    "Usage: tsl2581-export [OPTION]... SINK...\n"
    "Carries the light meter's readings (tsl2581 | tsl2581-export ..., or its journal)\n"
    "on to the sinks named; any of them, together.\n"
    "\n"
    "Sinks:\n"
    "  --mqtt URL              an MQTT broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT],\n"
    "                          with Home Assistant's MQTT discovery\n"
    "  --textfile PATH         a .prom file for node_exporter's textfile collector\n"
    "  --csv PATH              a history: one CSV line a minute\n"
    "Input:\n"
    "  --journal               follow the meter's journal namespace (tsl2581)\n"
    "                          instead of reading standard input\n"
    "MQTT:\n"
    "  --mqtt-user NAME        the user name to log in with\n"
    "  --mqtt-password-file FILE  the password: the file's first line (default under\n"
    "                          systemd: the credential mqtt-password, if any)\n"
    "  --mqtt-cafile FILE      the certificate authority for mqtts:// (default:\n"
    "                          the system's, /etc/ssl/certs)\n"
    "  --mqtt-interval SECONDS at least this long between two readings sent (5)\n"
    "  --node ID               the device's id in Home Assistant: letters, digits,\n"
    "                          _ and - (default: the host name)\n"
    "  --mqtt-topic PREFIX     the state and availability topics' prefix\n"
    "                          (default: tsl2581/ID)\n"
    "  --discovery-prefix PREFIX  Home Assistant's discovery prefix (homeassistant)\n"
    "History:\n"
    "  --csv-max-bytes N       rotate the history to PATH.1 at this size (25000000)\n"
    "\n"
    "  --help                  this text\n"
    "  --version               the version\n"
    "\n"
    "A reading of 65535 (more light than the sensor can show) is sent as saturated,\n"
    "never as a number of lux. Lines that are not readings are counted and skipped.\n"
    "See tsl2581-export(1).\n";

struct Options {
    bool journal = false;
    std::string textfile;
    std::string csv;
    uint64_t csv_max_bytes = History::DEFAULT_MAX_BYTES;
    bool mqtt = false;
    Mqtt_Options mqtt_options;
    std::string password_file;
};

int64_t Now_Us() {
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * US_PER_S + now.tv_nsec / 1000;
}

bool Node_Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool Valid_Node(const std::string &node) { return !node.empty() && std::all_of(node.begin(), node.end(), Node_Char); }

std::string Host_Node() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "raspberrypi";
    }
    std::string node(name);
    node.resize(std::min(node.size(), node.find('.')));
    std::replace_if(node.begin(), node.end(), [](char c) { return !Node_Char(c); }, '_');
    return node;
}

bool Parse_Number(const char *text, double &value) {
    char *end = nullptr;
    errno = 0;
    value = strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value < 1e6;
}

bool Takes_Value(const std::string &option) {
    static const char *const WITH_VALUE[] = {
        "--mqtt",        "--textfile",      "--csv",  "--csv-max-bytes", "--mqtt-user",       "--mqtt-password-file",
        "--mqtt-cafile", "--mqtt-interval", "--node", "--mqtt-topic",    "--discovery-prefix"};
    return std::any_of(std::begin(WITH_VALUE), std::end(WITH_VALUE),
                       [&](const char *name) { return option == name; });
}

// Parses the command line: 0, -1 where --help or --version has answered,
// or the status of a mistake (said).
int Parse_Options(int argc, char **argv, Options &options) {
    double interval_s = DEFAULT_MQTT_INTERVAL_S;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char *v = "";
        if (Takes_Value(option)) {
            if (i + 1 >= argc) {
                Say(option + " needs a value (see --help)");
                return STATUS_USAGE;
            }
            v = argv[++i];
        }
        if (option == "--help") {
            (void)fputs(USAGE, stdout);
            return -1;
        }
        if (option == "--version") {
            (void)puts("tsl2581-export " TSL2581_VERSION);
            return -1;
        }
        if (option == "--journal") {
            options.journal = true;
        } else if (option == "--mqtt") {
            std::string error;
            if (!Parse_Mqtt_Url(v, options.mqtt_options, error)) {
                Say(error);
                return STATUS_USAGE;
            }
            options.mqtt = true;
        } else if (option == "--textfile") {
            options.textfile = v;
        } else if (option == "--csv") {
            options.csv = v;
        } else if (option == "--csv-max-bytes") {
            char *end = nullptr;
            errno = 0;
            options.csv_max_bytes = strtoull(v, &end, DECIMAL);
            if (errno != 0 || end == v || *end != '\0' || v[0] == '-' || options.csv_max_bytes < MIN_CSV_BYTES) {
                Say(std::string("--csv-max-bytes takes a whole number of bytes, 1000 or more, not '") + v + "'");
                return STATUS_USAGE;
            }
        } else if (option == "--mqtt-user") {
            options.mqtt_options.user = v;
        } else if (option == "--mqtt-password-file") {
            options.password_file = v;
        } else if (option == "--mqtt-cafile") {
            options.mqtt_options.cafile = v;
        } else if (option == "--mqtt-interval") {
            if (!Parse_Number(v, interval_s)) {
                Say(std::string("--mqtt-interval takes a number of seconds, not '") + v + "'");
                return STATUS_USAGE;
            }
        } else if (option == "--node") {
            if (!Valid_Node(v)) {
                Say(std::string("the node id is letters, digits, _ and -, not '") + v + "'");
                return STATUS_USAGE;
            }
            options.mqtt_options.node = v;
        } else if (option == "--mqtt-topic") {
            options.mqtt_options.topic = v;
        } else if (option == "--discovery-prefix") {
            options.mqtt_options.discovery_prefix = v;
        } else {
            Say("no option '" + option + "' (see --help)");
            return STATUS_USAGE;
        }
    }
    if (!options.mqtt && options.textfile.empty() && options.csv.empty()) {
        Say("no sink named: --mqtt, --textfile or --csv (see --help)");
        return STATUS_USAGE;
    }
    Mqtt_Options &m = options.mqtt_options;
    if (m.node.empty()) {
        m.node = Host_Node();
    }
    if (m.topic.empty()) {
        m.topic = "tsl2581/" + m.node;
    }
    m.interval_us = static_cast<int64_t>(interval_s * US_PER_S);
    // Under systemd, the unit's credential (LoadCredential=mqtt-password:...)
    // where no file is named; an empty one means no password.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before libmosquitto's thread starts
    const char *credentials = getenv("CREDENTIALS_DIRECTORY");
    if (options.password_file.empty() && credentials != nullptr && !m.user.empty()) {
        const std::string credential = std::string(credentials) + "/" + PASSWORD_CREDENTIAL;
        if (access(credential.c_str(), R_OK) == 0) {
            options.password_file = credential;
        }
    }
    if (!options.password_file.empty()) {
        std::ifstream file(options.password_file);
        if (!file) {
            Say("cannot read the password from " + options.password_file + ": " + Error_Text(errno));
            return STATUS_USAGE;
        }
        (void)std::getline(file, m.password);
    }
    return STATUS_STOPPED;
}

// A line, quoted for a message: at most QUOTED_MAX bytes, the rest escaped.
std::string Quoted(std::string_view line) {
    std::string quoted = "\"";
    for (size_t i = 0; i < line.size() && i < QUOTED_MAX; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            quoted += static_cast<char>(c);
        } else {
            char escaped[8];
            (void)snprintf(escaped, sizeof escaped, "\\x%02x", c);
            quoted += escaped;
        }
    }
    if (line.size() > QUOTED_MAX) {
        quoted += "...";
    }
    return quoted + "\"";
}

// The sinks, and what the readings and skipped lines came to.
class Exporter {
public:
    explicit Exporter(const Options &options) : options_(options) {}

    bool Start() {
        if (!options_.textfile.empty()) {
            textfile_ = std::make_unique<Textfile>(options_.textfile);
        }
        if (!options_.csv.empty()) {
            history_ = std::make_unique<History>(options_.csv, options_.csv_max_bytes);
            if (!history_->Open()) {
                Say("cannot open the history " + options_.csv + ": " + Error_Text(errno));
                return false;
            }
        }
        if (options_.mqtt) {
            mqtt_ = std::make_unique<Mqtt>(options_.mqtt_options);
            std::string error;
            if (!mqtt_->Start(error)) {
                Say(error);
                return false;
            }
        }
        return true;
    }

    void Line(std::string_view line, int64_t time_us) {
        if (line.size() > Line_Splitter::MAX_LINE) {
            Skipped(Skip::too_long, line);
            return;
        }
        const Parsed parsed = Parse_Line(line);
        if (!parsed.is_reading) {
            Skipped(parsed.why, line);
            return;
        }
        Reading reading;
        reading.saturated = parsed.lux == SATURATED_LUX;
        reading.lux = parsed.lux;
        reading.time_us = time_us;
        ++readings_;
        const int64_t now = Now_Us();
        if (textfile_ && !textfile_->Take(reading, now)) {
            Failed(textfile_said_, "the textfile " + options_.textfile);
        }
        if (history_ && !history_->Take(reading)) {
            Failed(history_said_, "the history " + options_.csv);
        }
        if (mqtt_) {
            mqtt_->Take(reading, now);
        }
    }

    void Skipped(Skip why, std::string_view line) {
        const auto kind = static_cast<size_t>(why);
        if (skipped_[kind]++ == 0) {
            std::string what = std::string("skipped ") + Skip_Reason(why);
            if (why != Skip::too_long && !line.empty()) {
                what += ": " + Quoted(line);
            }
            Say(what + " (said once; the count comes at the end)");
        }
    }

    // False where the exporter must stop: the broker refused the credentials.
    bool Tick() {
        const int64_t now = Now_Us();
        if (textfile_ && !textfile_->Tick(now)) {
            Failed(textfile_said_, "the textfile " + options_.textfile);
        }
        if (history_ && !history_->Tick(now)) {
            Failed(history_said_, "the history " + options_.csv);
        }
        std::string error;
        if (mqtt_ && !mqtt_->Tick(now, error)) {
            Say(error + ": stopped");
            return false;
        }
        return true;
    }

    bool Stop() {
        bool ok = true;
        if (textfile_ && !textfile_->Flush(Now_Us())) {
            Failed(textfile_said_, "the textfile " + options_.textfile);
            ok = false;
        }
        if (history_ && !history_->Close()) {
            Failed(history_said_, "the history " + options_.csv);
            ok = false;
        }
        if (mqtt_) {
            mqtt_->Stop();
        }
        const unsigned long skipped = std::accumulate(std::begin(skipped_), std::end(skipped_), 0UL);
        if (skipped > 0) {
            std::string counts;
            for (size_t kind = 0; kind < SKIP_KINDS; ++kind) {
                if (skipped_[kind] == 0) {
                    continue;
                }
                counts += (counts.empty() ? "" : "; ") + std::to_string(skipped_[kind]) + " " +
                          Skip_Reason(static_cast<Skip>(kind));
            }
            Say(std::to_string(readings_) + " readings taken, " + std::to_string(skipped) + " lines skipped (" +
                counts + ")");
        }
        return ok;
    }

private:
    // A sink that cannot write says so once, and tries again with the next
    // reading (a full card may be emptied).
    static void Failed(bool &said, const std::string &what) {
        if (said) {
            return;
        }
        said = true;
        Say("cannot write " + what + ": " + Error_Text(errno) + " (said once; trying again with each reading)");
    }

    const Options &options_;
    std::unique_ptr<Textfile> textfile_;
    std::unique_ptr<History> history_;
    std::unique_ptr<Mqtt> mqtt_;
    bool textfile_said_ = false;
    bool history_said_ = false;
    unsigned long readings_ = 0;
    unsigned long skipped_[SKIP_KINDS] = {};
};

// SIGINT and SIGTERM as events on a descriptor, beside the input's; blocked
// before libmosquitto's thread starts, which takes the mask with it.
int Signal_Fd() {
    sigset_t stops;
    (void)sigemptyset(&stops);
    (void)sigaddset(&stops, SIGINT);
    (void)sigaddset(&stops, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &stops, SFD_CLOEXEC);
}

int Run(const Options &options) {
    // A write to a closed pipe or socket is an error to handle, not an end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(SIGPIPE, &ignore, nullptr);
    const int signals = Signal_Fd();
    if (signals < 0) {
        Say(std::string("cannot take SIGINT and SIGTERM: ") + Error_Text(errno));
        return STATUS_FAILED;
    }
    Exporter exporter(options);
    Journal journal;
    std::string error;
    if (options.journal && !journal.Open(JOURNAL_NAMESPACE, error)) {
        Say(error);
        return STATUS_FAILED;
    }
    if (!exporter.Start()) {
        return STATUS_FAILED;
    }

    Line_Splitter splitter([&](std::string_view line) { exporter.Line(line, Now_Us()); },
                           [&](Skip why) { exporter.Skipped(why, {}); });
    int status = STATUS_STOPPED;
    for (bool running = true; running;) {
        struct pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (options.journal) {
            fds[1] = {journal.Fd(), static_cast<short>(journal.Events()), 0};
        }
        const int ready = poll(fds, 2, TICK_MS);
        if (ready < 0 && errno != EINTR) {
            Say(std::string("cannot wait for input: ") + Error_Text(errno));
            status = STATUS_FAILED;
            break;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            break;
        }
        if (ready > 0 && fds[1].revents != 0) {
            if (options.journal) {
                if (!journal.Read([&](std::string_view message, int64_t time_us) { exporter.Line(message, time_us); },
                                  error)) {
                    Say(error);
                    status = STATUS_FAILED;
                    break;
                }
            } else {
                char chunk[READ_CHUNK];
                const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    if (n < 0) {
                        Say(std::string("cannot read standard input: ") + Error_Text(errno));
                    }
                    splitter.Finish();
                    running = false;
                } else {
                    splitter.Feed(std::string_view(chunk, static_cast<size_t>(n)));
                }
            }
        }
        if (!exporter.Tick()) {
            status = STATUS_FAILED;
            break;
        }
    }
    if (!exporter.Stop()) {
        status = STATUS_FAILED;
    }
    (void)close(signals);
    return status;
}

}  // namespace
}  // namespace tsl2581_export

int main(int argc, char **argv) {
    tsl2581_export::Options options;
    const int parsed = tsl2581_export::Parse_Options(argc, argv, options);
    if (parsed < 0) {
        return fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (parsed != 0) {
        return parsed;
    }
    return tsl2581_export::Run(options);
}
