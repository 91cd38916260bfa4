// The two children as the Plug and Play and power managers see them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/device_handle.h"
#include "tests/support/stack_requests.h"
#include "tests/support/system_sound.h"

namespace {

using testing::ElementsAre;

constexpr char kAdapterId[] = R"(MEDIA\YR_TZ3_USB_AUDIOADAPTER)";

std::vector<std::string> childIdsOf(const test::BenchDevice& device) {
    std::vector<std::string> ids;
    for (const sim::DeviceNode* child : device.node().children) {
        ids.insert(ids.end(), child->hardwareIds.begin(), child->hardwareIds.end());
    }
    return ids;
}

TEST(ChildDevicesTest, TheMidiChildLooksLikeTheInterfaceThatItStandsFor) {
    const struct {
        sim::UsbId id;
        std::vector<std::string> children;
    } cases[] = {
        {sim::kClassDuplex, {kAdapterId}},
        {sim::kClassMidi, {R"(USB\VID_FFFE&PID_0005&MI_03)", kAdapterId}},
        {{0x0A92, 0x0111}, {R"(USB\VID_0A92&PID_0111&MI_00)", kAdapterId}},
        {{0x170B, 0x0020}, {kAdapterId}},
    };
    test::Bench bench;
    for (const auto& [id, children] : cases) {
        EXPECT_EQ(childIdsOf(bench.plug(id)), children);
    }

    // Interface 0 is named only for the vendor MIDI port.
    test::BenchDevice& device = bench.add(sim::kClassDuplex);
    sim::Descriptors descriptors = device.descriptors();
    constexpr size_t kClassOfFirstInterface = sizeof(USB_CONFIGURATION_DESCRIPTOR) + 5;
    descriptors.configurations.at(0).at(kClassOfFirstInterface) = USB_DEVICE_CLASS_VENDOR_SPECIFIC;
    device.replaceDescriptors(descriptors);
    device.plug();
    EXPECT_THAT(childIdsOf(device), ElementsAre(R"(USB\VID_FFFE&PID_0001)", kAdapterId));
}

TEST(ChildDevicesTest, BothDescribeThemselves) {
    test::Bench bench;
    const auto& children = bench.plug(sim::kClassMidi).node().children;
    EXPECT_EQ(children.at(0)->description, "Midi Device");
    EXPECT_EQ(children.at(1)->description, "TZ3 USB");

    for (sim::DeviceNode* child : children) {
        EXPECT_THAT(child->instancePath, testing::EndsWith("ID01"));
        EXPECT_TRUE(child->capabilities.SilentInstall && child->capabilities.SurpriseRemovalOK);

        IO_STACK_LOCATION request = test::pnpRequest(IRP_MN_QUERY_DEVICE_RELATIONS);
        request.Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
        const IO_STATUS_BLOCK answer = bench.machine().plugAndPlay().send(*child, request);
        ASSERT_EQ(answer.Status, STATUS_SUCCESS);
        auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(answer.Information);
        EXPECT_THAT(std::span(relations->Objects, relations->Count), ElementsAre(child->physicalDevice));
        ObDereferenceObject(relations->Objects[0]);
        ExFreePool(relations);
    }
}

TEST(ChildDevicesTest, WhatAChildHasNoAnswerToKeepsItsStatus) {
    constexpr NTSTATUS kKept = STATUS_NO_MORE_ENTRIES;
    constexpr ULONG kUnknownType = 2;
    const struct {
        UCHAR major;
        UCHAR minor;
        NTSTATUS status;
        ULONG type = 0;
    } cases[] = {
        {IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS, kKept, RemovalRelations},
        {IRP_MJ_PNP, IRP_MN_QUERY_ID, kKept, BusQueryDeviceSerialNumber},
        {IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_TEXT, kKept, kUnknownType},
        {IRP_MJ_PNP, IRP_MN_QUERY_INTERFACE, kKept},
        {IRP_MJ_PNP, IRP_MN_QUERY_RESOURCE_REQUIREMENTS, kKept},
        {IRP_MJ_PNP, 14, kKept},
        {IRP_MJ_PNP, 25, kKept},
        {IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, STATUS_NOT_SUPPORTED},
        {IRP_MJ_PNP, IRP_MN_QUERY_BUS_INFORMATION, STATUS_NOT_SUPPORTED},
        {IRP_MJ_PNP, 24, STATUS_NOT_SUPPORTED},
        {IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, STATUS_SUCCESS},
        {IRP_MJ_PNP, IRP_MN_DEVICE_USAGE_NOTIFICATION, STATUS_SUCCESS},
        {IRP_MJ_POWER, IRP_MN_QUERY_POWER, STATUS_SUCCESS},
        {IRP_MJ_POWER, IRP_MN_WAIT_WAKE, STATUS_NOT_SUPPORTED},
        {IRP_MJ_POWER, IRP_MN_QUERY_POWER + 1, kKept},
    };
    test::Bench bench;
    DEVICE_OBJECT* child = bench.plug(sim::kClassDuplex).node().children.at(0)->physicalDevice;
    for (const auto& [major, minor, status, type] : cases) {
        IRP* irp = IoAllocateIrp(child->StackSize, FALSE);
        irp->IoStatus.Status = kKept;
        IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
        stack->MajorFunction = major;
        stack->MinorFunction = minor;
        stack->Parameters.Others.Argument1 = reinterpret_cast<void*>(ULONG_PTR{type});
        EXPECT_EQ(sim::callAndWait(child, irp), status) << int{major} << ", " << int{minor};
        IoFreeIrp(irp);
    }
}

TEST(ChildDevicesTest, DriverSetupHoldsTheAdapterBackUntilTheInstallerAsks) {
    test::Bench bench;
    test::installAdapter(bench);
    bench.machine().registry().setDword(test::Bench::serviceKey(), "DRIVERSETUPACTIVE", 1);
    test::BenchDevice& device = bench.plug(sim::kClassMidi);
    EXPECT_THAT(childIdsOf(device), ElementsAre());

    sim::Process installer(sim::Token::administrator());
    EXPECT_EQ(test::DeviceHandle(installer, device.path()).set(ZKIOCTL_IoInvalidateDeviceRelations, uint32_t{}),
              STATUS_SUCCESS);
    bench.machine().plugAndPlay().settle();
    EXPECT_EQ(childIdsOf(device).size(), 2);
    EXPECT_EQ(test::SystemSound(device).start({.rate = 44100, .channels = 2, .bits = 16}), STATUS_SUCCESS);
}

}  // namespace
