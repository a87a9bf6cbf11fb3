// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The tsl2581 authors
// The kernel's I2C in sysfs: link texts as the kernel writes them, path
// lookup through links as the kernel follows them, and each board's tree:
// the header's adapter under its platform device, its name, of_node and
// device, the driver links that exist only while bound, i2c-dev's entries
// only while it is loaded, the driver bound at 0x39, and nothing of the
// machine's own below the tree's roots; on Linux 6.12 and later without
// /sys/class/i2c-adapter, on 6.1 with it.
#include "sysfs_tree.h"

#include "tsl2581_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using piemu::Board;
using piemu::KernelVersion;
using piemu::SysfsTree;
using Result = SysfsTree::Lookup::Result;

// One expected link: `link` is where it sits, `target` is the absolute path it leads to, and
// `text` is the relative text it must hold. The expected texts are written out by hand because
// later tests use sysfs_link_text() to build their own expectations, so this table is what pins
// that function down.
struct LinkCase {
    const char *name;
    const char *link;
    const char *target;
    const char *text;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class LinkText : public ::testing::TestWithParam<LinkCase> {};

// The common directory is taken between the directories that hold the link and the target. In
// adapter_device the target is itself above the link, yet the text is not "..": from i2c-1 it
// climbs to 3f804000.i2c, then to soc, and names 3f804000.i2c again, which gives
// "../../3f804000.i2c".
TEST_P(LinkText, goes_up_to_the_nearest_common_directory_then_down)
{
    EXPECT_EQ(piemu::sysfs_link_text(GetParam().link, GetParam().target), GetParam().text);
}

// The links of i2c-1 on QEMU's raspi3b with Debian's kernel.
INSTANTIATE_TEST_SUITE_P(
    Raspi3b, LinkText,
    ::testing::Values(
        LinkCase{"class_entry", "/sys/class/i2c-adapter/i2c-1", "/sys/devices/platform/soc/3f804000.i2c/i2c-1",
                 "../../devices/platform/soc/3f804000.i2c/i2c-1"},
        LinkCase{"adapter_device", "/sys/devices/platform/soc/3f804000.i2c/i2c-1/device",
                 "/sys/devices/platform/soc/3f804000.i2c", "../../3f804000.i2c"},
        LinkCase{"platform_driver", "/sys/devices/platform/soc/3f804000.i2c/driver",
                 "/sys/bus/platform/drivers/i2c-bcm2835", "../../../../bus/platform/drivers/i2c-bcm2835"},
        LinkCase{"platform_of_node", "/sys/devices/platform/soc/3f804000.i2c/of_node",
                 "/sys/firmware/devicetree/base/soc/i2c@7e804000",
                 "../../../../firmware/devicetree/base/soc/i2c@7e804000"},
        // One level deeper than its device's.
        LinkCase{"adapter_of_node", "/sys/devices/platform/soc/3f804000.i2c/i2c-1/of_node",
                 "/sys/firmware/devicetree/base/soc/i2c@7e804000",
                 "../../../../../firmware/devicetree/base/soc/i2c@7e804000"},
        LinkCase{"same_directory", "/sys/bus/i2c/a", "/sys/bus/i2c/b", "b"}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

// A small tree: /t replaced, /t/d/f a file, /t/l -> /t/d, /t/loop -> itself,
// /t/dt -> the device tree.
SysfsTree small_tree()
{
    SysfsTree tree;
    tree.add_root("/t");
    // Only the file is added, yet the table below finds /t/d as a node of its own: adding a path
    // brings its parent directories with it.
    tree.add_file("/t/d/f", "x\n");
    tree.add_link("/t/l", "/t/d");
    tree.add_link("/t/loop", "/t/loop");
    // The target lies outside the root /t, so a lookup through this link ends as `outside`, with
    // the rest of the path appended to the target: /t/dt/compatible becomes
    // .../soc/i2c@7e804000/compatible.
    tree.add_link("/t/dt", std::string(piemu::SYSFS_DEVICE_TREE) + "/soc/i2c@7e804000");
    return tree;
}

struct LookupCase {
    const char *name;
    const char *path;
    // Concerns the last part of the path only. Links in the middle are followed either way:
    // "/t/l/f" with false still reaches /t/d/f, while "/t/l" with false stops at the link itself.
    bool follow_last;
    Result result;
    const char *where;  // found: the node's path; outside: the path; failed: the errno's number
};
void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, follows_the_path_as_the_kernel_does)
{
    const LookupCase &c = GetParam();
    // Kept in a named local so that the tree still exists when the node the result points to is
    // compared below.
    const SysfsTree tree = small_tree();
    const SysfsTree::Lookup found = tree.lookup(c.path, c.follow_last);
    // Has to be an ASSERT: the result says which member of the lookup carries the answer, and
    // `node` may be read only after `found`. A not_ours result has nothing more to compare, so its
    // `where` is unused.
    ASSERT_EQ(found.result, c.result);
    if (c.result == Result::found) {
        EXPECT_EQ(found.node->path, c.where);
    } else if (c.result == Result::outside) {
        EXPECT_EQ(found.path, c.where);
    } else if (c.result == Result::failed) {
        // The number is turned into text so that one string column can serve paths and errors
        // alike.
        EXPECT_EQ(std::to_string(found.error), c.where);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Lookup,
    ::testing::Values(LookupCase{"a_file", "/t/d/f", true, Result::found, "/t/d/f"},
                      LookupCase{"through_a_link", "/t/l/f", false, Result::found, "/t/d/f"},
                      LookupCase{"the_link_itself", "/t/l", false, Result::found, "/t/l"},
                      LookupCase{"the_link_followed", "//t/./l/", true, Result::found, "/t/d"},
                      // .. after a link is the parent of where it leads.
                      LookupCase{"up_from_a_link", "/t/l/../d/f", true, Result::found, "/t/d/f"},
                      LookupCase{"missing_below_a_root", "/t/gone", true, Result::failed, "2"},
                      LookupCase{"below_a_file", "/t/d/f/g", true, Result::failed, "20"},
                      LookupCase{"a_link_to_itself", "/t/loop", true, Result::failed, "40"},
                      LookupCase{"into_the_device_tree", "/t/dt/compatible", true, Result::outside,
                                 "/sys/firmware/devicetree/base/soc/i2c@7e804000/compatible"},
                      LookupCase{"above_the_roots", "/sys/class", true, Result::not_ours, ""},
                      LookupCase{"beside_a_root", "/tt/d", true, Result::not_ours, ""},
                      LookupCase{"relative", "t/d/f", true, Result::not_ours, ""}),
    [](const ::testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

// The table needs the numbers as string literals, so the macros cannot be used there. ELOOP in
// particular differs between systems; on one where it is not 40 the build stops here instead of a
// test failing obscurely.
static_assert(ENOENT == 2 && ENOTDIR == 20 && ELOOP == 40, "the errno numbers of the table above");

// One board's kernel and its sysfs tree.
struct BoardTree {
    // Builds from the bottom up: settings first, then sensor, traffic and bus, then the kernel
    // that is handed the bus, and the tree last, since it is made from the finished kernel and
    // settings. An empty `driver` means that none is bound at 0x39. The defaults describe bus 1
    // with i2c-dev loaded on 6.12.
    BoardTree(Board board, bool header_i2c, unsigned bus = 1, bool i2c_dev = true, const char *driver = "",
              KernelVersion version = KernelVersion::linux_6_12)
    {
        settings.version = version;
        settings.header_i2c = header_i2c;
        settings.bus = bus;
        settings.i2c_dev = i2c_dev;
        settings.driver = driver;
        device = std::make_unique<piemu::Tsl2581Device>(0x90, piemu::LightScenario{});
        traffic = std::make_unique<piemu::I2cTraffic>(plan, 1);
        bus_model = std::make_unique<piemu::EmulatedBus>(*traffic);
        // The sensor is on the bus before the kernel object is constructed with that bus.
        bus_model->attach(piemu::TSL2581_ADDRESS, *device);
        kernel = std::make_unique<piemu::KernelI2c>(board, settings, *bus_model, *traffic);
        piemu::build_i2c_sysfs(tree, *kernel, settings);
    }
    // A file's content or a link's text at the path (its last part not
    // followed), "missing" or "error N".
    std::string at(const std::string &path) const
    {
        // The last part is not followed, so a link yields its own text and not what it leads to.
        // Links earlier in the path are followed, which lets the tests read "/name" through a bus
        // or class entry.
        const SysfsTree::Lookup found = tree.lookup(path.c_str(), false);
        if (found.result == Result::failed && found.error == ENOENT) {
            return "missing";
        }
        // Also catches not_ours and outside. "missing" therefore says more than that nothing was
        // found: the tree took the path as its own and answered ENOENT.
        if (found.result != Result::found) {
            return "error " + std::to_string(found.error);
        }
        return found.node->kind == SysfsTree::Kind::directory ? "directory" : found.node->content;
    }
    // The names in a directory, in the order children() gives them, with a link at the end of the
    // path followed. A missing directory and an empty one both give an empty list, so a test that
    // must tell them apart asks at() as well.
    std::vector<std::string> entries(const std::string &path) const
    {
        std::vector<std::string> names;
        const SysfsTree::Lookup found = tree.lookup(path.c_str(), true);
        if (found.result == Result::found) {
            for (const SysfsTree::Node *child : tree.children(*found.node)) {
                names.push_back(child->path.substr(child->path.rfind('/') + 1));
            }
        }
        return names;
    }

    // Members are destroyed in reverse order of declaration, so the tree and the kernel go before
    // the bus, traffic and sensor they were built on. Keep that order when adding a member.
    piemu::KernelSettings settings;
    piemu::FaultPlan plan;
    std::unique_ptr<piemu::Tsl2581Device> device;
    std::unique_ptr<piemu::I2cTraffic> traffic;
    std::unique_ptr<piemu::EmulatedBus> bus_model;
    std::unique_ptr<piemu::KernelI2c> kernel;
    SysfsTree tree;
};

struct HeaderCase {
    const char *name;
    Board board;
    unsigned bus;
    const char *adapter_name;
    const char *platform;  // the platform device's directory below /sys/devices
    const char *of_node;   // below the device tree's root
    const char *driver;
    // The header's adapter comes last, after the board's others, which take the lowest numbers it
    // leaves free: with the header on bus 1 a Pi 3 has 0 and 2 besides it, with the header on bus
    // 3 it has 0 and 1.
    const char *entries;   // the adapters, in readdir's order
};
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

struct Kernel {
    const char *name;
    KernelVersion version;
};
void PrintTo(const Kernel &c, std::ostream *os) { *os << c.name; }
// One kernel from each side of the change that removed the i2c-adapter class; the tests that run
// over both branch on it.
constexpr Kernel KERNELS[] = {{"linux_6_1", KernelVersion::linux_6_1}, {"linux_6_12", KernelVersion::linux_6_12}};

class HeaderAdapter : public ::testing::TestWithParam<std::tuple<HeaderCase, Kernel>> {};

// Puts the names in one string, in order, to compare with the `entries` column; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text;
}

TEST_P(HeaderAdapter, shows_in_sysfs_as_linux_shows_it)
{
    const auto &[c, kernel] = GetParam();
    const bool adapter_class = kernel.version == KernelVersion::linux_6_1;
    const BoardTree t(c.board, true, c.bus, true, "", kernel.version);
    const std::string n = std::to_string(c.bus);
    const std::string platform = std::string("/sys/devices/") + c.platform;
    const std::string adapter = platform + "/i2c-" + n;
    // `of_node` starts with a slash, so it is appended to the base without one.
    const std::string of_node = std::string("/sys/firmware/devicetree/base") + c.of_node;
    const std::string on_bus = "/sys/bus/i2c/devices/i2c-" + n;

    // On every kernel: the adapter on the I2C bus, its name and of_node.
    EXPECT_EQ(t.at(on_bus), piemu::sysfs_link_text(on_bus, adapter));
    EXPECT_EQ(t.at(on_bus + "/name"), std::string(c.adapter_name) + "\n");
    // The program's way to the controller: what follows devicetree/base in the link.
    const std::string node_text = t.at(on_bus + "/of_node");
    // sizeof counts the literal's terminating zero, hence the -1: 16 - 1 = 15 characters are
    // skipped, and what remains starts at the slash, as in "/soc/i2c@7e804000".
    EXPECT_EQ(node_text.substr(node_text.find("devicetree/base") + sizeof "devicetree/base" - 1), c.of_node);
    EXPECT_EQ(t.at(adapter + "/of_node"), piemu::sysfs_link_text(adapter + "/of_node", of_node));
    EXPECT_EQ(joined(t.entries("/sys/bus/i2c/devices")), c.entries);
    // Before 6.12 its class and the class's `device` link as well; after, neither.
    const std::string in_class = "/sys/class/i2c-adapter/i2c-" + n;
    if (adapter_class) {
        EXPECT_EQ(t.at(in_class), piemu::sysfs_link_text(in_class, adapter));
        EXPECT_EQ(t.at(in_class + "/name"), std::string(c.adapter_name) + "\n");
        // Spelled out instead of computed with sysfs_link_text(), for example
        // "../../3f804000.i2c".
        EXPECT_EQ(t.at(adapter + "/device"), "../../" + platform.substr(platform.rfind('/') + 1));
        EXPECT_EQ(joined(t.entries("/sys/class/i2c-adapter")), c.entries);
    } else {
        EXPECT_EQ(t.at("/sys/class/i2c-adapter"), "missing");
        EXPECT_EQ(t.at(in_class), "missing");
        EXPECT_EQ(t.at(adapter + "/device"), "missing");
    }
    EXPECT_EQ(t.at(platform + "/driver"), piemu::sysfs_link_text(platform + "/driver",
                                                                   std::string("/sys/bus/platform/drivers/") + c.driver));
    EXPECT_EQ(t.at(platform + "/of_node"), piemu::sysfs_link_text(platform + "/of_node", of_node));
    const std::string uevent = t.at(platform + "/uevent");
    // Position 0 requires DRIVER to be the first line, and the newline in the pattern requires the
    // whole name to match, not just its beginning. OF_FULLNAME may stand on any line.
    EXPECT_EQ(uevent.find(std::string("DRIVER=") + c.driver + "\n"), 0U) << uevent;
    EXPECT_NE(uevent.find(std::string("OF_FULLNAME=") + c.of_node + "\n"), std::string::npos) << uevent;
    // i2c-dev's class on every kernel, its `device` leading to the adapter.
    const std::string dev = "/sys/class/i2c-dev/i2c-" + n;
    // 89 is the major number Linux gives i2c-dev and the minor is the bus number, so bus 3 reads
    // "89:3".
    EXPECT_EQ(t.at(dev + "/dev"), "89:" + n + "\n");
    EXPECT_EQ(t.at(dev + "/name"), std::string(c.adapter_name) + "\n");
    EXPECT_EQ(t.at(dev), piemu::sysfs_link_text(dev, adapter + "/i2c-dev/i2c-" + n));
    // The link sits in <adapter>/i2c-dev/i2c-N: three steps up reach the platform device, from
    // where the adapter is named again.
    EXPECT_EQ(t.at(adapter + "/i2c-dev/i2c-" + n + "/device"), "../../../i2c-" + n);
    // Reads of_node through the platform bus's entry; the same text as in the device's own
    // directory shows that the entry leads to the right device.
    EXPECT_EQ(t.at("/sys/bus/platform/devices/" + platform.substr(platform.rfind('/') + 1) + "/of_node"),
              t.at(platform + "/of_node"));
    EXPECT_EQ(t.at("/sys/bus/i2c/devices/" + n + "-0039"), "missing") << "no driver bound";
}

// From pi1 to pi4 the node's name stays i2c@7e804000 while the platform directory differs
// (20804000, 3f804000, fe804000), so both are listed and neither is derived from the other. On pi5
// the path runs through PCI devices and the adapter's name does not contain the node's.
const HeaderCase HEADERS[] = {
    HeaderCase{"pi1", Board::pi1, 1, "bcm2835 (i2c@7e804000)", "platform/soc/20804000.i2c", "/soc/i2c@7e804000",
               "i2c-bcm2835", "i2c-0 i2c-2 i2c-1"},
    HeaderCase{"pi2", Board::pi2, 1, "bcm2835 (i2c@7e804000)", "platform/soc/3f804000.i2c", "/soc/i2c@7e804000",
               "i2c-bcm2835", "i2c-0 i2c-2 i2c-1"},
    HeaderCase{"pi3_bus_3", Board::pi3, 3, "bcm2835 (i2c@7e804000)", "platform/soc/3f804000.i2c",
               "/soc/i2c@7e804000", "i2c-bcm2835", "i2c-0 i2c-1 i2c-3"},
    HeaderCase{"pi4", Board::pi4, 1, "bcm2835 (i2c@7e804000)", "platform/soc/fe804000.i2c", "/soc/i2c@7e804000",
               "i2c-bcm2835", "i2c-0 i2c-2 i2c-3 i2c-1"},
    HeaderCase{"pi5", Board::pi5, 1, "Synopsys DesignWare I2C adapter",
               "platform/axi/1000120000.pcie/pci0000:00/0000:00:00.0/0000:01:00.0/1f00074000.i2c",
               "/axi/pcie@1000120000/rp1/i2c@74000", "i2c_designware", "i2c-0 i2c-2 i2c-3 i2c-1"}};

INSTANTIATE_TEST_SUITE_P(Boards, HeaderAdapter, ::testing::Combine(::testing::ValuesIn(HEADERS), ::testing::ValuesIn(KERNELS)),
                         [](const ::testing::TestParamInfo<HeaderAdapter::ParamType> &info) {
                             // GoogleTest needs unique names of letters, digits and underscores;
                             // joining both parts gives, for example, "pi1_linux_6_1".
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The bus setting keeps its default of 1 although the header's controller is off, and the number
// stays unused: the other adapters remain 0 and 2 and do not close the gap.
TEST(BoardTree, without_the_kernels_i2c_the_header_controller_has_no_device_and_no_adapter)
{
    const BoardTree t(Board::pi3, false);
    EXPECT_EQ(t.at("/sys/devices/platform/soc/3f804000.i2c"), "missing");
    EXPECT_EQ(t.at("/sys/bus/platform/devices/3f804000.i2c"), "missing");
    EXPECT_EQ(t.at("/sys/bus/i2c/devices/i2c-1"), "missing");
    EXPECT_EQ(t.at("/dev/i2c/1"), "missing");
    // The others are there, with their own nodes.
    EXPECT_EQ(t.entries("/sys/bus/i2c/devices"), (std::vector<std::string>{"i2c-0", "i2c-2"}));
    const std::string of_node = t.at("/sys/bus/i2c/devices/i2c-0/of_node");
    // sizeof is 17 with the terminating zero, and the + 1 takes that off again, so the last 16
    // characters are compared and the "../" steps before them do not matter.
    EXPECT_EQ(of_node.substr(of_node.size() - sizeof "soc/i2c@7e205000" + 1), "soc/i2c@7e205000");
}

TEST(BoardTree, i2c_dev_not_loaded_leaves_no_class_and_no_device_numbers)
{
    const BoardTree t(Board::pi3, true, 1, false);
    EXPECT_EQ(t.at("/sys/class/i2c-dev"), "missing");
    EXPECT_EQ(t.at("/sys/bus/i2c/devices/i2c-1/i2c-dev"), "missing");
    // The adapter belongs to the I2C core, so it keeps its name when only i2c-dev is absent.
    EXPECT_EQ(t.at("/sys/bus/i2c/devices/i2c-1/name"), "bcm2835 (i2c@7e804000)\n");
}

// The client sits below its adapter, and on the bus beside the adapters.
TEST(BoardTree, a_driver_bound_at_0x39_shows_as_the_clients_driver_link)
{
    const BoardTree t(Board::pi4, true, 1, true, "tsl2583");
    const std::string link = t.at("/sys/bus/i2c/devices/1-0039/driver");
    // The text counts from the client's real directory, not from the bus entry used to reach it:
    // six steps up from 1-0039, through i2c-1, fe804000.i2c, soc, platform and devices, to /sys.
    EXPECT_EQ(link, "../../../../../../bus/i2c/drivers/tsl2583");
    EXPECT_EQ(t.at("/sys/bus/i2c/drivers/tsl2583/1-0039"), "../../../../devices/platform/soc/fe804000.i2c/i2c-1/1-0039");
    EXPECT_EQ(t.at("/sys/bus/i2c/devices/1-0039/name"), "tsl2583\n");
    // The list also pins the order and the absence of a `device` link, since this tree is built
    // for 6.12.
    EXPECT_EQ(t.entries("/sys/bus/i2c/devices/i2c-1"),
              (std::vector<std::string>{"name", "of_node", "subsystem", "i2c-dev", "1-0039"}));
    EXPECT_EQ(t.entries("/sys/bus/i2c/devices"),
              (std::vector<std::string>{"i2c-0", "i2c-2", "i2c-3", "i2c-1", "1-0039"}));
}

class NoDeviceTree : public ::testing::TestWithParam<Kernel> {};

TEST_P(NoDeviceTree, has_an_i2c_core_and_no_adapter)
{
    // header_i2c is true here, so it is the board alone that leaves the kernel without adapters.
    const BoardTree t(Board::none, true, 1, true, "", GetParam().version);
    EXPECT_EQ(t.at("/sys/bus/i2c/devices"), "directory");
    EXPECT_TRUE(t.entries("/sys/bus/i2c/devices").empty());
    // Checked with at() because entries() below is empty on both kernels, on 6.1 for an empty
    // directory and on 6.12 for a missing one.
    EXPECT_EQ(t.at("/sys/class/i2c-adapter"),
              GetParam().version == KernelVersion::linux_6_1 ? "directory" : "missing");
    EXPECT_TRUE(t.entries("/sys/class/i2c-adapter").empty());
    // Whatever the machine has there is not seen.
    EXPECT_EQ(t.at("/sys/class/i2c-adapter/i2c-0"), "missing");
    EXPECT_EQ(t.at("/sys/bus/i2c/devices/i2c-0"), "missing");
    EXPECT_EQ(t.at("/proc/bus/i2c"), "missing");
}

INSTANTIATE_TEST_SUITE_P(Kernels, NoDeviceTree, ::testing::ValuesIn(KERNELS),
                         [](const ::testing::TestParamInfo<Kernel> &info) { return std::string(info.param.name); });

}  // namespace
