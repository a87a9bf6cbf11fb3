// The three board layouts the library tells apart by
// /proc/device-tree/soc/ranges (Pi 1, Pi 2/3, Pi 4), and a machine without
// that file: the library maps the peripherals at the board's base, finds
// the I2C master at base + 0x804000, and the program runs to its readings.
#include "emulated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::EmulatedRun;
using e2e::TraceEvent;
using test_support::ProcessResult;

constexpr size_t PASSES = 2;
constexpr unsigned LEVEL_LUX = 100;

struct BoardCase {
    const char *board;   // PIEMU_BOARD
    const char *offset;  // where the library maps /dev/mem, as traced
    const char *size;
};

class Board : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Board, maps_the_peripherals_at_its_base_and_reads_the_sensor)
{
    const BoardCase &c = GetParam();
    EmulatedRun run({std::string("PIEMU_BOARD=") + c.board, "PIEMU_SCENARIO=level:" + std::to_string(LEVEL_LUX)});
    const ProcessResult result = e2e::run_passes(run, PASSES);
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, e2e::start_output(0x90).size()), e2e::start_output(0x90));

    std::vector<std::string> maps;
    size_t transfers = 0;
    for (const TraceEvent &e : run.trace()) {
        if (e.name == "map") {
            maps.push_back(e["path"] + " " + e["offset"] + " " + e["size"]);
        }
        transfers += e.is_transfer() && e["addr"] == "0x39" ? 1 : 0;
    }
    EXPECT_EQ(maps, (std::vector<std::string>{std::string("/dev/mem ") + c.offset + " " + c.size}));
    // The ID read, five init writes, then eight transfers per pass.
    EXPECT_GE(transfers, 2 + 5 + 8 * PASSES);
    // The light reaches the printed values: the I2C master was the real one.
    const std::vector<uint32_t> lux = e2e::lux_values(result.out);
    ASSERT_GE(lux.size(), PASSES);
    EXPECT_EQ(lux.back(), LEVEL_LUX);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Board,
                         ::testing::Values(BoardCase{"pi1", "0x20000000", "0x02000000"},
                                           BoardCase{"pi2", "0x3f000000", "0x01000000"},
                                           BoardCase{"pi4", "0xfe000000", "0x01800000"},
                                           // Without the file the library keeps the Pi 1 values.
                                           BoardCase{"none", "0x20000000", "0x01000000"}),
                         [](const ::testing::TestParamInfo<BoardCase> &info) { return std::string(info.param.board); });

}  // namespace
