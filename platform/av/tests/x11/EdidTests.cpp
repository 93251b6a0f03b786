// The display information that comes from a monitor's EDID, read through RandR from the test
// display's output with a block put there as a driver would.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <Halyard/Platform/AV/DisplaySystem.h>

#include "../EdidOnOutput.h"
#include "../TestServices.h"

using namespace Halyard::Platform::AV;
using Halyard::Platform::AV::Testing::EdidBlock;
using Halyard::Platform::AV::Testing::EdidOnOutput;

namespace {

struct EdidCase {
    const char* name;
    EdidBlock block;
    bool known;  // the block is taken at all
    uint32_t vendor, product;
    std::vector<std::string> productNames;
};

EdidBlock Damaged() {
    EdidBlock b;
    b[100] ^= 0x01;  // one bit of the name, checksum left as it was
    return b;
}
EdidBlock Unnamed() {
    EdidBlock b;
    b[90 + 3] = 0xFE;  // the name descriptor becomes unspecified text
    b.FixChecksum();
    return b;
}

void PrintTo(const EdidCase& c, std::ostream* os) { *os << c.name; }

class EdidOnTheOutput : public ::testing::TestWithParam<EdidCase> {};

}  // namespace

TEST_P(EdidOnTheOutput, GivesVendorModelAndName) {
    HALYARD_NEED_SERVICE("DISPLAY");
    const auto& c = GetParam();
    EdidOnOutput edid(c.block);
    ASSERT_TRUE(edid.IsSet());
    auto displays = CreateRandrDisplaySystem();
    std::vector<DisplayID> ids;
    ASSERT_EQ(displays->GetActiveDisplayList(64, &ids), 0);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(displays->VendorNumber(ids[0]), c.known ? c.vendor : 0u);
    EXPECT_EQ(displays->ModelNumber(ids[0]), c.known ? c.product : 0u);
    EXPECT_EQ(displays->VendorNumber(ids[1]), 0u);  // no output behind the second monitor
    std::vector<DisplayService> services;
    ASSERT_EQ(displays->GetDisplayServices(&services), 0);
    if (!c.known) {
        EXPECT_TRUE(services.empty());
        return;
    }
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].VendorID, c.vendor);
    EXPECT_EQ(services[0].ProductID, c.product);
    EXPECT_EQ(services[0].ProductNames, c.productNames);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, EdidOnTheOutput,
    ::testing::Values(
        EdidCase{"named", EdidBlock(), true, EdidBlock::Vendor, EdidBlock::Product, {"Halyard 27Q"}},
        EdidCase{"fullLengthName",
                 EdidBlock("Halyard 27QHD"),
                 true,
                 EdidBlock::Vendor,
                 EdidBlock::Product,
                 {"Halyard 27QHD"}},
        // Only printable ASCII reaches the name: it is stored in settings and sent as JSON text.
        EdidCase{"nonAsciiName", EdidBlock("Caf\xE9\x01 27"), true, EdidBlock::Vendor, EdidBlock::Product, {"Caf 27"}},
        EdidCase{"unnamed", Unnamed(), true, EdidBlock::Vendor, EdidBlock::Product, {}},
        EdidCase{"badChecksum", Damaged(), false, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });
