// Draws the control panel's USB tab and Controls tab side by side into a 24-bit bitmap, as the README shows them:
//     panel_picture.exe OUT.bmp [VID:PID]
// tools/panel-picture runs it on the project's Wine and makes docs/panel.png of the bitmap.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/host/installed_driver.h"
#include "simulator/host/rig.h"
#include "tests/asio/support/panel_user.h"
#include "tests/asio/support/test_host.h"

namespace {

// A product with a mixer, and so with every tab.
constexpr sim::UsbId kPictured{0x0A4A, 0xAA09};
// Compared exactly with the names that the panel gives its tabs. Their order here is the order
// from left to right in the picture.
constexpr char kTabs[][16] = {"USB", "Controls"};
constexpr int32_t kGap = 24;
constexpr WORD kBitsPerPixel = 24;

// Pixels take three bytes each, and rows holds stride(width) * height bytes. Row 0 is the lowest
// line of the picture.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows;  // Bottom up, each padded to 4 bytes.

    // Rounds a row up to whole 4-byte units, as bitmaps require: 5 pixels take 15 bytes and get
    // 16, while 4 pixels take 12 and stay at 12.
    static int32_t stride(int32_t width) { return (width * 3 + 3) / 4 * 4; }
};

// Serves both to ask GDI for the pixels and as the header in the file, so the two agree on the
// layout. A positive height means rows from the bottom up.
BITMAPINFOHEADER headerOf(const Picture& picture) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = picture.width;
    header.biHeight = picture.height;
    header.biPlanes = 1;
    header.biBitCount = kBitsPerPixel;
    header.biCompression = BI_RGB;
    return header;
}

// What the screen shows of the window's client area, once everything in it has been painted.
Picture capture(HWND window) {
    // RDW_UPDATENOW has the window and its children painted before the call returns. Without it
    // the paint messages would still be waiting, and the copy below could show the tab selected
    // before.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT client{};
    GetClientRect(window, &client);
    Picture picture{client.right, client.bottom, {}};
    picture.rows.resize(static_cast<size_t>(Picture::stride(picture.width)) * picture.height);

    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    // Made to match the window's context, not the memory one: a new memory context holds a
    // monochrome bitmap, and a bitmap compatible with that would lose its colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, picture.width, picture.height);
    HGDIOBJ before = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, picture.width, picture.height, screen, 0, 0, SRCCOPY);
    // GetDIBits wants a bitmap that is not selected into any context, so the old one goes back in
    // first.
    SelectObject(memory, before);
    BITMAPINFO info{};
    info.bmiHeader = headerOf(picture);
    GetDIBits(memory, bitmap, 0, picture.height, picture.rows.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return picture;
}

// Side by side on white, aligned at the top.
Picture besideEachOther(const std::vector<Picture>& pictures) {
    Picture whole;
    for (const Picture& picture : pictures) {
        // The gap is added only in front of later pictures: widths of 300 and 200 make 300 + 24 +
        // 200 = 524.
        whole.width += picture.width + (whole.width != 0 ? kGap : 0);
        whole.height = std::max(whole.height, picture.height);
    }
    const int32_t stride = Picture::stride(whole.width);
    // White shows wherever nothing is copied: in the gap and below a shorter picture.
    whole.rows.assign(static_cast<size_t>(stride) * whole.height, 0xFF);
    int32_t left = 0;
    for (const Picture& picture : pictures) {
        for (int32_t row = 0; row < picture.height; ++row) {
            // As rows count from the bottom, a shorter picture has to be lifted to align at the
            // top. With heights of 400 and 300, its row 0 goes to row 100 and its top row 299 to
            // row 399.
            const int32_t target = whole.height - picture.height + row;
            // Copies the pixels without the padding, which belongs to the narrower row and would
            // land among the pixels of the whole or past its end.
            std::copy_n(&picture.rows[static_cast<size_t>(row) * Picture::stride(picture.width)], picture.width * 3,
                        &whole.rows[static_cast<size_t>(target) * stride + left * 3]);
        }
        left += picture.width + kGap;
    }
    return whole;
}

void write(const Picture& picture, const char* path) {
    const BITMAPINFOHEADER info = headerOf(picture);
    // The pixels follow both headers directly, at 14 + 40 = 54 bytes, since 24-bit bitmaps need no
    // colour table.
    const auto offset = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(info));
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfSize = static_cast<DWORD>(offset + picture.rows.size());
    file.bfOffBits = offset;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&info), sizeof(info));
    out.write(reinterpret_cast<const char*>(picture.rows.data()), static_cast<std::streamsize>(picture.rows.size()));
    // A stream that could not be opened stays failed through the writes, so this covers a bad path
    // too.
    if (!out) {
        throw std::runtime_error(std::string("cannot write ") + path);
    }
}

}  // namespace

// Returns 0 once the picture is written, 1 when something failed and 2 for a wrong number of
// arguments.
int main(int count, char** arguments) {
    if (count < 2 || count > 3) {
        std::fputs("panel_picture.exe OUT.bmp [VID:PID]\n", stderr);
        return 2;
    }
    try {
        // True when no product was named on the command line, which makes the rule about missing
        // tabs below strict.
        const bool isPictured = count == 2;
        const std::optional<sim::UsbId> id = isPictured ? kPictured : sim::parseUsbId(arguments[2]);
        const sim::Product* product = id ? sim::findProduct(*id) : nullptr;
        if (product == nullptr) {
            throw std::runtime_error(std::string("there is no simulated device ") + arguments[2] +
                                     " (./run --list shows the devices)");
        }
        std::printf("Drawing the panel of %s\n", sim::toString(product->id).c_str());
        // Output to a pipe or a file is buffered, and this line could otherwise come out after
        // errors that were reported later.
        std::fflush(stdout);
        sim::Rig rig;
        if (!rig.plug(rig.add(*product, product->bestSpeed()))) {
            throw std::runtime_error("the driver does not start the product");
        }
        std::vector<Picture> pictures;
        std::vector<std::string> missing;
        {
            // The block ends the host first and the apartment after it, in reverse order of
            // declaration, and both before the rig shuts down.
            const sim::ComApartment apartment;
            test::TestHost host;
            test::PanelUser::open(host, [&](test::PanelUser& user) {
                for (const char* tab : kTabs) {
                    if (std::ranges::count(user.tabs(), tab) == 0) {
                        // Only noted here, and judged once the panel is closed and the rig has
                        // shut down.
                        missing.emplace_back(tab);
                        continue;
                    }
                    user.selectTab(tab);
                    pictures.push_back(capture(user.dialog()));
                }
            });
        }
        rig.shutDown();
        // A product without a mixer has no Controls tab, and the picture then shows what it has. The README's product
        // must have both.
        for (const std::string& tab : missing) {
            const std::string text = "the panel of " + sim::toString(product->id) + " has no " + tab + " tab";
            // With no picture at all there is nothing to write, whichever product it is. Past this
            // loop, at least one picture is sure to exist.
            if (isPictured || pictures.empty()) {
                throw std::runtime_error(text);
            }
            std::printf("%s, so the picture leaves it out\n", text.c_str());
        }
        write(besideEachOther(pictures), arguments[1]);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "panel_picture: %s\n", failure.what());
        return 1;
    }
}
