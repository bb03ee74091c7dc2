/*
 * Tests the runtime dispatch of FrameResize_8u_C3R. One registration descriptor points at a
 * six-slot table, and an atomic index picks the build whose entry body serves the call. GetCpuType
 * turns CPUID leaves, read through a replaceable probe, into a type code, and
 * SelectResizeVariantForCpu turns that code into a slot. ResizeStaticInit chains the two. The
 * entry sends shrinking supersampling to the selected build's superCore and everything else to the
 * core. Each fixture restores the index and the hardware probe so that no test leaks its state
 * into the next.
 */
#include "resize/resize_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "resize/cpu_detection.h"
#include "resize/frame_resize.h"
#include "resize/super_core.h"
#include "resize_test_support.h"

namespace resize {
namespace {

// Restores the dispatch index and the processor probe that a test changes.
class DispatchTest : public ::testing::Test {
protected:
    // The index goes back to 1, the value it starts with as
    // TableHoldsTheFourBodiesBetweenEmptySlots checks, and the real processor probe replaces any
    // fake.
    void TearDown() override {
        ResizeDispatchIndex.store(1);
        SetCpuProbe(HardwareCpuProbe());
    }
};

TEST_F(DispatchTest, RegistrationListHoldsTheOneDescriptor) {
    // The head of the registration list is this descriptor and its next link is null, so exactly
    // one descriptor is registered.
    ASSERT_EQ(DispatchRegistrationHead(), &ResizeDispatchDescriptor);
    EXPECT_EQ(ResizeDispatchDescriptor.next, nullptr);
    EXPECT_STREQ(ResizeDispatchDescriptor.kind, "i");
    EXPECT_STREQ(ResizeDispatchDescriptor.name, "FrameResize_8u_C3R");
    EXPECT_EQ(ResizeDispatchDescriptor.table, ResizeDispatchTable.data());
}

TEST_F(DispatchTest, TableHoldsTheFourBodiesBetweenEmptySlots) {
    // Slots 0 and 5 stay null around the four builds, and slot 0 can still be selected with code
    // -1, as TheEmptySlotFallsBackToTheFirstBuild shows.
    EXPECT_EQ(ResizeDispatchTable[0], nullptr);
    EXPECT_EQ(ResizeDispatchTable[1], &ResizeEntryBody<ResizeBuild::V1>);
    EXPECT_EQ(ResizeDispatchTable[2], &ResizeEntryBody<ResizeBuild::V2>);
    EXPECT_EQ(ResizeDispatchTable[3], &ResizeEntryBody<ResizeBuild::V3>);
    EXPECT_EQ(ResizeDispatchTable[4], &ResizeEntryBody<ResizeBuild::V4>);
    EXPECT_EQ(ResizeDispatchTable[5], nullptr);
    EXPECT_EQ(ResizeDispatchIndex.load(), 1);
}

// One row maps a processor type code to the status returned and the index that follows.
struct SelectCase {
    int32_t cpuType;
    int32_t status;
    int32_t slot;  // the index afterwards, starting from 1
};

class SelectResizeVariant : public DispatchTest,
                            public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectResizeVariant, SetsTheSlotOfTheCode) {
    EXPECT_EQ(SelectResizeVariantForCpu(GetParam().cpuType), GetParam().status);
    EXPECT_EQ(ResizeDispatchIndex.load(), GetParam().slot);
}

// Codes 0 and 4 select slot 1, codes 5, 16 and 17 select slot 2, codes 6, 7 and 9 select slot 3,
// and codes 8 and 32 select slot 4. Code -1 selects the empty slot 0. The codes 10, 33 and -2
// report an unknown type and leave the index at 1.
INSTANTIATE_TEST_SUITE_P(Codes, SelectResizeVariant,
                         ::testing::Values(SelectCase{0, 0, 1}, SelectCase{4, 0, 1},
                                           SelectCase{5, 0, 2}, SelectCase{16, 0, 2},
                                           SelectCase{17, 0, 2}, SelectCase{6, 0, 3},
                                           SelectCase{7, 0, 3}, SelectCase{9, 0, 3},
                                           SelectCase{8, 0, 4}, SelectCase{32, 0, 4},
                                           SelectCase{-1, 0, 0},
                                           SelectCase{10, kResizeUnknownCpuType, 1},
                                           SelectCase{33, kResizeUnknownCpuType, 1},
                                           SelectCase{-2, kResizeUnknownCpuType, 1}));

// A made-up processor: CPUID leaves answered from a map, the ID flag as configured.
struct FakeCpu {
    bool hasCpuid = true;
    // A leaf that is absent from the map answers with all-zero registers.
    std::map<uint32_t, CpuidRegisters> leaves;
};
// Global because the probe lambdas capture nothing and must reach the fake through it.
FakeCpu g_fake;

// The given processor is copied into g_fake, so only one fake processor exists at a time and a
// later call replaces the earlier one.
CpuProbe FakeProbe(const FakeCpu& cpu) {
    g_fake = cpu;
    return {[]() -> int32_t { return g_fake.hasCpuid ? 1 : 0; },
            [](uint32_t leaf) {
                const auto it = g_fake.leaves.find(leaf);
                return it == g_fake.leaves.end() ? CpuidRegisters{} : it->second;
            }};
}

// The twelve characters go four at a time into EBX, EDX and ECX, in that order, so name needs at
// least twelve bytes.
CpuidRegisters Vendor(const char* name) {
    CpuidRegisters r{};
    std::memcpy(&r.ebx, name, 4);
    std::memcpy(&r.edx, name + 4, 4);
    std::memcpy(&r.ecx, name + 8, 4);
    return r;
}

// Twelve characters like the accepted identification, but not it.
constexpr const char* kOtherVendor = "QuietHarbour";

// Feature bits of CPUID leaf 1 EDX: MMX, SSE, SSE2 and hyper-threading.
constexpr uint32_t kMmxBit = 1u << 23;
constexpr uint32_t kSseBit = 1u << 25;
constexpr uint32_t kSse2Bit = 1u << 26;
constexpr uint32_t kHyperThreadingBit = 1u << 28;

// In this fake processor, logical is the count placed in bits 16 and up of leaf 1 EBX. x64 sets
// bit 29 of leaf 0x80000001 EDX. extendedLeaf false lowers the highest extended leaf to
// 0x80000000, which leaves 0x80000001 unsupported.
struct ProcessorDescription {
    uint32_t family;
    uint32_t edx;
    bool sse3 = false;
    uint32_t logical = 1;
    bool x64 = false;
    bool extendedLeaf = true;
};

FakeCpu MakeCpu(const ProcessorDescription& p, const char* vendor = "AuthenticAMD") {
    FakeCpu cpu;
    cpu.leaves[0] = Vendor(vendor);
    // EAX packs family, model 5 and stepping 3, so family 15 gives 0xF53, which
    // ReadCpuFeaturesFillsTheRecord reads back. Bit 0 of ECX carries SSE3.
    cpu.leaves[1] = {(p.family << 8) | (0x5 << 4) | 0x3, p.logical << 16, p.sse3 ? 1u : 0u, p.edx};
    // Leaf 2 registers are stored as given, and the record test expects EAX and EDX unchanged.
    cpu.leaves[2] = {0x665B5001, 0, 0, 0x007A7040};
    cpu.leaves[0x80000000u] = {p.extendedLeaf ? 0x80000008u : 0x80000000u, 0, 0, 0};
    cpu.leaves[0x80000001u] = {0, 0, 0, p.x64 ? 1u << 29 : 0u};
    return cpu;
}

struct CpuTypeCase {
    ProcessorDescription processor;
    int32_t code;
};

class CpuTypeTable : public DispatchTest, public ::testing::WithParamInterface<CpuTypeCase> {};

TEST_P(CpuTypeTable, DecidesByFamilyAndFeatures) {
    SetCpuProbe(FakeProbe(MakeCpu(GetParam().processor)));
    EXPECT_EQ(GetCpuType(), GetParam().code);
}

constexpr uint32_t kAll = kMmxBit | kSseBit | kSse2Bit;

// Family 5 gives 2 with MMX and 1 without it. Family 6 gives 9, 5, 4 or 3 as SSE2, SSE and MMX
// drop away. Family 7 gives 16. Family 15 gives 32 only with SSE3, the x64 bit and the extended
// leaf, and 8 with SSE3 alone. Without SSE3 it gives 7 for the HT bit with two logical processors,
// and 6 for either one without the other. With MMX and SSE only it gives 17. Families 4 and 16
// give 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CpuTypeTable,
    ::testing::Values(CpuTypeCase{{5, kMmxBit}, 2}, CpuTypeCase{{5, 0}, 1},
                      CpuTypeCase{{6, kAll}, 9}, CpuTypeCase{{6, kMmxBit | kSseBit}, 5},
                      CpuTypeCase{{6, kMmxBit}, 4}, CpuTypeCase{{6, 0}, 3}, CpuTypeCase{{7, 0}, 16},
                      CpuTypeCase{{15, kAll, true, 1, true}, 32},
                      CpuTypeCase{{15, kAll, true, 1, true, false}, 8},
                      CpuTypeCase{{15, kAll, true, 1, false}, 8},
                      CpuTypeCase{{15, kAll | kHyperThreadingBit, false, 2}, 7},
                      CpuTypeCase{{15, kAll | kHyperThreadingBit, false, 1}, 6},
                      CpuTypeCase{{15, kAll, false, 2}, 6},
                      CpuTypeCase{{15, kMmxBit | kSseBit}, 17}, CpuTypeCase{{4, kAll}, 0},
                      CpuTypeCase{{16, kAll}, 0}));

// Either a missing CPUID or a foreign vendor string is enough to force type 0, even for a family 6
// processor with every feature.
TEST_F(DispatchTest, WithoutCpuidOrForAnotherVendorTheTypeIsZero) {
    FakeCpu cpu = MakeCpu({6, kAll});
    cpu.hasCpuid = false;
    SetCpuProbe(FakeProbe(cpu));
    EXPECT_EQ(IsCpuidAvailable(), 0);
    EXPECT_EQ(GetCpuType(), 0);

    SetCpuProbe(FakeProbe(MakeCpu({6, kAll}, kOtherVendor)));
    EXPECT_EQ(IsResizeCpuVendor(), 0);
    EXPECT_EQ(GetCpuType(), 0);
}

TEST_F(DispatchTest, ReadCpuFeaturesFillsTheRecord) {
    SetCpuProbe(FakeProbe(MakeCpu({15, kAll | kHyperThreadingBit, true, 2, true})));
    CpuRecord record;
    // The 0xAB fill shows which fields ReadCpuFeatures writes. notWritten keeps the pattern, while
    // reserved is cleared to zero.
    std::memset(&record, 0xAB, sizeof record);
    ReadCpuFeatures(&record);
    EXPECT_EQ(record.family, 15u);
    EXPECT_EQ(record.stepping, 3u);
    EXPECT_EQ(record.model, 5u);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.featuresEdx, kAll | kHyperThreadingBit);
    EXPECT_EQ(record.leaf2Eax, 0x665B5001u);
    EXPECT_EQ(record.leaf2Edx, 0x007A7040u);
    EXPECT_EQ(record.hasMmx, 1u);
    EXPECT_EQ(record.notWritten, 0xABABABABu);
    EXPECT_EQ(record.hasSse, 1u);
    EXPECT_EQ(record.hasSse2, 1u);
    EXPECT_EQ(record.hasManyLogical, 1u);
    EXPECT_EQ(record.hasSse3, 1u);
    EXPECT_EQ(record.has64Bit, 1u);
}

TEST_F(DispatchTest, ExtendedFeaturesNeedTheExtendedLeaf) {
    // The x64 bit is present in leaf 0x80000001, but with the highest extended leaf at 0x80000000
    // it is not read.
    SetCpuProbe(FakeProbe(MakeCpu({15, kAll, true, 1, true, false})));
    CpuRecord record{};
    ReadCpuFeatures(&record);
    EXPECT_EQ(record.has64Bit, 0u);
}

struct StaticInitCase {
    ProcessorDescription processor;
    const char* vendor;
    bool hasCpuid;
    int32_t status;
    int32_t slot;
};

class StaticInit : public DispatchTest, public ::testing::WithParamInterface<StaticInitCase> {};

TEST_P(StaticInit, SelectsTheBuildOfTheProcessor) {
    FakeCpu cpu = MakeCpu(GetParam().processor, GetParam().vendor);
    cpu.hasCpuid = GetParam().hasCpuid;
    SetCpuProbe(FakeProbe(cpu));
    // Presetting slot 3 shows that ResizeStaticInit overwrites the index. Even the failing rows
    // end at slot 1 and not at 3.
    ResizeDispatchIndex.store(3);
    EXPECT_EQ(ResizeStaticInit(), GetParam().status);
    EXPECT_EQ(ResizeDispatchIndex.load(), GetParam().slot);
}

// For example, family 15 with every feature gives type 32 and slot 4, and family 7 gives type 16
// and slot 2. Family 4 gives type 0 and still slot 1 with status 0. No CPUID or another vendor
// returns kResizeNoCpuId.
INSTANTIATE_TEST_SUITE_P(
    Processors, StaticInit,
    ::testing::Values(StaticInitCase{{15, kAll, true, 1, true}, "AuthenticAMD", true, 0, 4},
                      StaticInitCase{{6, kAll}, "AuthenticAMD", true, 0, 3},
                      StaticInitCase{{7, 0}, "AuthenticAMD", true, 0, 2},
                      StaticInitCase{{5, kMmxBit}, "AuthenticAMD", true, 0, 1},
                      StaticInitCase{{4, kAll}, "AuthenticAMD", true, 0, 1},
                      StaticInitCase{{6, kAll}, kOtherVendor, true, kResizeNoCpuId, 1},
                      StaticInitCase{{6, kAll}, "AuthenticAMD", false, kResizeNoCpuId, 1}));

// Runs through HardwareCpuProbe, so it depends on the test machine supporting CPUID.
TEST_F(DispatchTest, TheRealProcessorHasCpuid) {
    EXPECT_EQ(IsCpuidAvailable(), 1);
}

// Records a supersampling call and answers with a status of its own.
struct SuperCall {
    int calls = 0;
    std::vector<double> numbers;
    const void* src = nullptr;
    void* dst = nullptr;
};
SuperCall g_super;

int32_t SuperStandIn(const void* pSrc, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                     int32_t roiX, int32_t roiY, int32_t roiWidth, int32_t roiHeight, void* pDst,
                     int32_t dstStep, int32_t dstWidth, int32_t dstHeight, double xFactor,
                     double yFactor, int32_t pixelStride, int32_t channels, int32_t elementType,
                     int32_t planar, int32_t mode) {
    ++g_super.calls;
    g_super.src = pSrc;
    g_super.dst = pDst;
    g_super.numbers = {double(srcWidth),    double(srcHeight), double(srcStep),
                       double(roiX),        double(roiY),      double(roiWidth),
                       double(roiHeight),   double(dstStep),   double(dstWidth),
                       double(dstHeight),   xFactor,           yFactor,
                       double(pixelStride), double(channels),  double(elementType),
                       double(planar),      double(mode)};
    return 1234;
}

class EntryRouting : public DispatchTest {
protected:
    void SetUp() override {
        g_super = {};
        for (std::size_t i = 0; i < test::kAllBuilds.size(); ++i) {
            saved_[i] = ResizeBuildKitOf(test::kAllBuilds[i]).superCore;
            ResizeBuildKitOf(test::kAllBuilds[i]).superCore = &SuperStandIn;
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < test::kAllBuilds.size(); ++i) {
            ResizeBuildKitOf(test::kAllBuilds[i]).superCore = saved_[i];
        }
        DispatchTest::TearDown();
    }

    int32_t Call(double xFactor, double yFactor, int32_t interpolation) {
        // The source is 8x6 with a step of 24 = 8 × 3 bytes, and the ROI is x 1, y 2, width 5,
        // height 4. The destination is 10x5 with a step of 30 = 10 × 3.
        return FrameResize_8u_C3R(src_.data(), {8, 6}, 24, {1, 2, 5, 4}, dst_.data(), 30, {10, 5},
                                  xFactor, yFactor, interpolation);
    }

    std::vector<uint8_t> src_ = std::vector<uint8_t>(8 * 6 * 3, 7);
    std::vector<uint8_t> dst_ = std::vector<uint8_t>(10 * 5 * 3, 0);
    std::array<ResizeSuperCoreFn, 4> saved_{};
};

TEST_F(EntryRouting, ShrinkingSupersamplingGoesToTheReduction) {
    EXPECT_EQ(Call(0.5, 1.0, kInterSuper), 1234);
    ASSERT_EQ(g_super.calls, 1);
    EXPECT_EQ(g_super.src, src_.data());
    EXPECT_EQ(g_super.dst, dst_.data());
    // After the sizes, steps and factors come pixel stride 3, three channels, element type 0,
    // planar 0 and mode 1, which the entry fills in for this 8-bit three-channel call.
    EXPECT_EQ(g_super.numbers,
              (std::vector<double>{8, 6, 24, 1, 2, 5, 4, 30, 10, 5, 0.5, 1.0, 3, 3, 0, 0, 1}));
}

TEST_F(EntryRouting, EveryBuildRoutesToItsOwnReduction) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
        ResizeDispatchIndex.store(slot);
        EXPECT_EQ(Call(0.25, 0.5, kInterSuper), 1234);
    }
    EXPECT_EQ(g_super.calls, 4);
}

struct RoutingCase {
    double xFactor;
    double yFactor;
    int32_t interpolation;
    int32_t status;
};

class EntryToCore : public EntryRouting, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(EntryToCore, OtherCallsReachTheCore) {
    EXPECT_EQ(Call(GetParam().xFactor, GetParam().yFactor, GetParam().interpolation),
              GetParam().status);
    EXPECT_EQ(g_super.calls, 0);
}

using test::kNaN;

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryToCore,
    ::testing::Values(RoutingCase{1.5, 1.0, kInterSuper, kResizeInterpolationError},
                      RoutingCase{0.5, 1.5, kInterSuper, kResizeInterpolationError},
                      RoutingCase{kNaN, 0.5, kInterSuper, kResizeFactorError},
                      RoutingCase{0.5, kNaN, kInterSuper, kResizeFactorError},
                      RoutingCase{0.0, 0.5, kInterSuper, kResizeFactorError},
                      RoutingCase{0.5, -1.0, kInterSuper, kResizeFactorError},
                      RoutingCase{2.0, 2.0, 3, kResizeInterpolationError},
                      RoutingCase{2.0, 2.0, 0, kResizeInterpolationError},
                      RoutingCase{2.0, 1.25, kInterNearest, kResizeOk},
                      RoutingCase{2.0, 1.25, kInterLinear, kResizeOk},
                      RoutingCase{2.0, 1.25, kInterCubic, kResizeOk},
                      RoutingCase{2.0, 1.25, kInterLanczos, kResizeOk}));

// Every build's entry body reduces the three-channel picture through its own driver.
TEST_F(DispatchTest, SupersamplingReducesThePicture) {
    const std::vector<uint8_t> src = test::RandomImage(9 * 7 * 3, kElement8u, 8);
    // The byte 9 fills the output beforehand, so a byte left unwritten would show up when the
    // results are compared.
    std::vector<uint8_t> direct(4 * 3 * 3, 9);
    // A direct call on ROI x 1, y 0, 8x6 at factor 0.5 gives the 4x3 reference, with a step of 12
    // = 4 × 3.
    ASSERT_EQ(ResizeSuperCore(src.data(), 9, 7, 27, 1, 0, 8, 6, direct.data(), 12, 4, 3, 0.5, 0.5,
                              3, 3, kElement8u, 0, 1),
              kResizeOk);
    for (int32_t slot = 1; slot <= 4; ++slot) {
        ResizeDispatchIndex.store(slot);
        std::vector<uint8_t> viaEntry(4 * 3 * 3, 9);
        EXPECT_EQ(FrameResize_8u_C3R(src.data(), {9, 7}, 27, {1, 0, 8, 6}, viaEntry.data(), 12,
                                     {4, 3}, 0.5, 0.5, kInterSuper),
                  kResizeOk);
        // Each slot's superCore must give the same bytes as ResizeSuperCore called directly.
        EXPECT_EQ(viaEntry, direct) << "slot " << slot;
    }
}

class EntryEqualsBody : public DispatchTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EntryEqualsBody, TheFirstBuildServesTheEntry) {
    const std::vector<uint8_t> src = test::RandomImage(9 * 7 * 3, kElement8u, 5);
    std::vector<uint8_t> viaEntry(20 * 13 * 3, 0);
    std::vector<uint8_t> viaBody(20 * 13 * 3, 0);
    // The index is 1 here, left there by the fixture, so the entry must equal the V1 body. Scaling
    // 9x7 by 2.3 and 1.9 gives 20.7 by 13.3, next to the 20x13 destination given.
    ASSERT_EQ(FrameResize_8u_C3R(src.data(), {9, 7}, 27, {0, 0, 9, 7}, viaEntry.data(), 60,
                                 {20, 13}, 2.3, 1.9, GetParam()),
              kResizeOk);
    ASSERT_EQ(ResizeEntryBody<ResizeBuild::V1>(src.data(), {9, 7}, 27, {0, 0, 9, 7}, viaBody.data(),
                                               60, {20, 13}, 2.3, 1.9, GetParam()),
              kResizeOk);
    EXPECT_EQ(viaEntry, viaBody);
}

INSTANTIATE_TEST_SUITE_P(Interpolations, EntryEqualsBody,
                         ::testing::Values(kInterNearest, kInterLinear, kInterCubic,
                                           kInterLanczos));

TEST_F(DispatchTest, TheEmptySlotFallsBackToTheFirstBuild) {
    // Code -1 leaves the index on null slot 0. Even so, the entry returns kResizeOk, and doubling
    // by nearest neighbour puts the first source pixel at the first destination pixel.
    ASSERT_EQ(SelectResizeVariantForCpu(-1), kResizeOk);
    ASSERT_EQ(ResizeDispatchIndex.load(), 0);
    const std::vector<uint8_t> src = test::RandomImage(4 * 4 * 3, kElement8u, 9);
    std::vector<uint8_t> dst(8 * 8 * 3, 0);
    EXPECT_EQ(FrameResize_8u_C3R(src.data(), {4, 4}, 12, {0, 0, 4, 4}, dst.data(), 24, {8, 8}, 2.0,
                                 2.0, kInterNearest),
              kResizeOk);
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), 3), 0);
}

}  // namespace
}  // namespace resize
