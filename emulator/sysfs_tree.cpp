// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
#include "sysfs_tree.h"

#include "tsl2581_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace piemu {
namespace {

// The kernel gives up on a path after this many links (MAXSYMLINKS).
constexpr int LINKS_MAX = 40;
constexpr const char *I2C_ROOTS[] = {"/sys/class/i2c-adapter", "/sys/class/i2c-dev",   "/sys/bus/i2c",
                                     "/sys/bus/platform",      "/sys/devices/platform", "/dev/i2c",
                                     "/proc/bus/i2c"};
// A client's directory: the adapter's number and the address in 4 hex digits.
constexpr const char CLIENT_FORMAT[] = "%u-%04x";

std::string parent_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string last_part(const std::string &path) { return path.substr(path.rfind('/') + 1); }

bool below(const std::string &path, const std::string &directory)
{
    return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                                 path[directory.size()] == '/');
}

// The components of a path, in reverse order: the next one last.
std::vector<std::string> components_reversed(const std::string &path)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin < path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > begin) {
            parts.push_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    std::reverse(parts.begin(), parts.end());
    return parts;
}

std::string joined(const std::string &directory, const std::string &name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// MODALIAS of a device tree node: its name, no type, its compatible strings.
std::string of_modalias(const ControllerFacts &controller)
{
    std::string node = last_part(controller.of_path);
    std::string alias = "of:N" + node.substr(0, node.find('@')) + "T(null)";
    for (const char *compatible : controller.compatible) {
        if (compatible != nullptr) {
            alias += std::string("C") + compatible;
        }
    }
    return alias;
}

// The platform device's uevent, as of_device_uevent() and the driver core write it.
std::string platform_uevent(const ControllerFacts &controller, const I2cDriverFacts &driver)
{
    const std::string node = last_part(controller.of_path);
    std::string text = std::string("DRIVER=") + driver.name + "\nOF_NAME=" + node.substr(0, node.find('@')) +
                       "\nOF_FULLNAME=" + controller.of_path + "\n";
    unsigned count = 0;
    for (const char *compatible : controller.compatible) {
        if (compatible != nullptr) {
            text += "OF_COMPATIBLE_" + std::to_string(count++) + "=" + compatible + "\n";
        }
    }
    return text + "OF_COMPATIBLE_N=" + std::to_string(count) + "\nMODALIAS=" + of_modalias(controller) + "\n";
}

void add_adapter(SysfsTree &tree, const I2cAdapter &adapter, const KernelI2c &kernel, const KernelSettings &settings)
{
    const ControllerFacts &controller = *adapter.controller;
    const std::string platform = controller.platform_dir;
    const std::string device = last_part(platform);
    const std::string driver_dir = std::string("/sys/bus/platform/drivers/") + adapter.driver->name;
    const std::string of_node = std::string(SYSFS_DEVICE_TREE) + controller.of_path;

    // The platform device from the node, bound to its driver.
    tree.add_dir(platform);
    tree.add_link(platform + "/driver", driver_dir);
    tree.add_link(platform + "/of_node", of_node);
    tree.add_link(platform + "/subsystem", "/sys/bus/platform");
    tree.add_file(platform + "/modalias", of_modalias(controller) + "\n");
    tree.add_file(platform + "/uevent", platform_uevent(controller, *adapter.driver));
    tree.add_link("/sys/bus/platform/devices/" + device, platform);
    tree.add_link(driver_dir + "/" + device, platform);

    // The adapter the driver registered, on the I2C bus; before 6.12 in
    // its class too, whose link code (class_compat_create_link) also gave
    // the adapter its `device` link to the platform device.
    const std::string bus_name = "i2c-" + std::to_string(adapter.nr);
    const std::string dir = platform + "/" + bus_name;
    const bool adapter_class = settings.version == KernelVersion::linux_6_1;
    tree.add_dir(dir);
    tree.add_file(dir + "/name", adapter.name + "\n");
    if (adapter_class) {
        tree.add_link(dir + "/device", platform);
    }
    tree.add_link(dir + "/of_node", of_node);
    tree.add_link(dir + "/subsystem", "/sys/bus/i2c");
    if (adapter_class) {
        tree.add_link("/sys/class/i2c-adapter/" + bus_name, dir);
    }
    tree.add_link("/sys/bus/i2c/devices/" + bus_name, dir);

    if (settings.i2c_dev) {
        const std::string dev = dir + "/i2c-dev/" + bus_name;
        const std::string number = std::to_string(adapter.nr);
        tree.add_dir(dev);
        tree.add_file(dev + "/dev", std::to_string(I2C_DEV_MAJOR) + ":" + number + "\n");
        tree.add_file(dev + "/name", adapter.name + "\n");
        tree.add_file(dev + "/uevent",
                      "MAJOR=" + std::to_string(I2C_DEV_MAJOR) + "\nMINOR=" + number + "\nDEVNAME=" + bus_name + "\n");
        tree.add_link(dev + "/device", dir);
        tree.add_link(dev + "/subsystem", "/sys/class/i2c-dev");
        tree.add_link("/sys/class/i2c-dev/" + bus_name, dev);
    }

    const char *bound = kernel.bound_driver(adapter, TSL2581_ADDRESS);
    if (bound != nullptr) {
        char client[sizeof "255-0039"];
        (void)std::snprintf(client, sizeof client, CLIENT_FORMAT, adapter.nr, unsigned{TSL2581_ADDRESS});
        const std::string client_dir = dir + "/" + client;
        const std::string client_driver = std::string("/sys/bus/i2c/drivers/") + bound;
        const std::string modalias = std::string("i2c:") + bound;
        tree.add_dir(client_dir);
        tree.add_file(client_dir + "/name", std::string(bound) + "\n");
        tree.add_file(client_dir + "/modalias", modalias + "\n");
        tree.add_file(client_dir + "/uevent", std::string("DRIVER=") + bound + "\nMODALIAS=" + modalias + "\n");
        tree.add_link(client_dir + "/driver", client_driver);
        tree.add_link(client_dir + "/subsystem", "/sys/bus/i2c");
        tree.add_link(std::string("/sys/bus/i2c/devices/") + client, client_dir);
        tree.add_link(client_driver + "/" + client, client_dir);
    }
}

}  // namespace

std::string sysfs_link_text(const std::string &link, const std::string &target)
{
    const std::string target_parent = parent_of(target);
    std::string base = parent_of(link);
    std::string text;
    while (base != "/" && !below(target_parent, base)) {
        text += "../";
        base = parent_of(base);
    }
    return text + target.substr(base == "/" ? 1 : base.size() + 1);
}

void SysfsTree::add_root(const std::string &path) { roots_.push_back(path); }

bool SysfsTree::covers(const std::string &path) const
{
    return std::any_of(roots_.begin(), roots_.end(), [&path](const std::string &root) { return below(path, root); });
}

const SysfsTree::Node *SysfsTree::find(const std::string &path) const
{
    const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&path](const Node &n) { return n.path == path; });
    return found == nodes_.end() ? nullptr : &*found;
}

void SysfsTree::add_dir(const std::string &path)
{
    if (path == "/" || find(path) != nullptr) {
        return;
    }
    add_dir(parent_of(path));
    if (covers(path)) {
        nodes_.push_back(Node{path, Kind::directory, ""});
    }
}

void SysfsTree::add_file(const std::string &path, const std::string &content)
{
    add_dir(parent_of(path));
    nodes_.push_back(Node{path, Kind::file, content});
}

void SysfsTree::add_link(const std::string &path, const std::string &target)
{
    add_dir(parent_of(path));
    nodes_.push_back(Node{path, Kind::link, sysfs_link_text(path, target)});
}

SysfsTree::Lookup SysfsTree::lookup(const char *path, bool follow_last) const
{
    Lookup result;
    if (path == nullptr || path[0] != '/') {
        return result;
    }
    std::vector<std::string> pending = components_reversed(path);
    std::string current = "/";
    const Node *node = nullptr;
    bool entered = false;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            current = parent_of(current);
            node = covers(current) ? find(current) : nullptr;
            continue;
        }
        const std::string next = joined(current, name);
        if (!covers(next)) {
            // Above the roots the machine's directories stand as they are.
            current = next;
            node = nullptr;
            continue;
        }
        entered = true;
        node = find(next);
        if (node == nullptr) {
            result.result = Lookup::Result::failed;
            result.error = ENOENT;
            return result;
        }
        if (node->kind == Kind::link && (!pending.empty() || follow_last)) {
            if (++links > LINKS_MAX) {
                result.result = Lookup::Result::failed;
                result.error = ELOOP;
                return result;
            }
            // The link's text, from the directory that holds it.
            std::vector<std::string> text = components_reversed(node->content);
            pending.insert(pending.end(), text.begin(), text.end());
            if (!node->content.empty() && node->content[0] == '/') {
                current = "/";
            }
            continue;
        }
        if (!pending.empty() && node->kind != Kind::directory) {
            result.result = Lookup::Result::failed;
            result.error = ENOTDIR;
            return result;
        }
        current = next;
    }
    if (!entered) {
        return result;
    }
    if (covers(current)) {
        if (node == nullptr) {
            result.result = Lookup::Result::failed;
            result.error = ENOENT;
        } else {
            result.result = Lookup::Result::found;
            result.node = node;
        }
        return result;
    }
    result.result = Lookup::Result::outside;
    result.path = current;
    return result;
}

std::vector<const SysfsTree::Node *> SysfsTree::children(const Node &directory) const
{
    std::vector<const Node *> entries;
    for (const Node &n : nodes_) {
        if (parent_of(n.path) == directory.path && n.path != directory.path) {
            entries.push_back(&n);
        }
    }
    return entries;
}

void build_i2c_sysfs(SysfsTree &tree, const KernelI2c &kernel, const KernelSettings &settings)
{
    for (const char *root : I2C_ROOTS) {
        tree.add_root(root);
    }
    // What the I2C core and the platform bus show with no adapter at all.
    // The class stays a root on 6.12 as well, where it is missing: the
    // machine's own is never seen.
    if (settings.version == KernelVersion::linux_6_1) {
        tree.add_dir("/sys/class/i2c-adapter");
    }
    if (settings.i2c_dev) {
        tree.add_dir("/sys/class/i2c-dev");  // made by the i2c-dev module
    }
    tree.add_dir("/sys/bus/i2c/devices");
    tree.add_dir("/sys/bus/i2c/drivers");
    tree.add_dir("/sys/bus/platform/devices");
    tree.add_dir("/sys/bus/platform/drivers");
    tree.add_dir("/sys/devices/platform");
    for (const I2cAdapter &adapter : kernel.adapters()) {
        add_adapter(tree, adapter, kernel, settings);
    }
}

}  // namespace piemu
