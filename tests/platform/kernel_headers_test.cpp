// Both builds take the kernel's headers in ways that their authors never meant; the records must still be Windows'.
#include "platform/port_class.h"

#include <gtest/gtest.h>

TEST(KernelHeaders, RecordsHaveTheSizesThatWindowsGivesThem) {
    EXPECT_EQ(sizeof(ULONG), 4U);
    EXPECT_EQ(sizeof(WCHAR), 2U);
    EXPECT_EQ(sizeof(GUID), 16U);
    EXPECT_EQ(sizeof(IRP), 208U);
    EXPECT_EQ(sizeof(IO_STACK_LOCATION), 72U);
    EXPECT_EQ(sizeof(KAPC), 88U);
    EXPECT_EQ(sizeof(_URB_ISOCH_TRANSFER), 152U);
    EXPECT_EQ(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 136U);
    EXPECT_EQ(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 128U);
    EXPECT_EQ(sizeof(_URB_SELECT_CONFIGURATION), 88U);
    EXPECT_EQ(sizeof(USB_BUS_INTERFACE_USBDI_V1), 72U);
    EXPECT_EQ(sizeof(KSDATAFORMAT_WAVEFORMATEX), 82U);
    EXPECT_EQ(sizeof(KSDATARANGE_AUDIO), 88U);
}
