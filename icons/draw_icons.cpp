// Draws the station's icon set from the window's figure (a check mark in a circle, also in brisol.svg):
//   OUT/hicolor/NxN/apps/tavriner_vurovi.png for the desktop's icon theme, and OUT/brisol.ico.
// The files are committed; the build target `icons` runs this to redraw them into icons/.
//
//   draw_icons OUT
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/icon_figure.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// The figure scaled to size by size.
cairo_surface_t* draw(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    bridge::draw_icon_figure(cr, size);
    cairo_destroy(cr);
    return surface;
}

Bytes png_of(int size) {
    Bytes png;
    cairo_surface_t* surface = draw(size);
    cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int length) {
            auto* bytes = static_cast<Bytes*>(out);
            bytes->insert(bytes->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return png;
}

void put16(Bytes& out, unsigned value) {
    out.push_back(value & 0xff);
    out.push_back((value >> 8) & 0xff);
}
void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// An icon file whose images are stored as PNG, each listed in the directory at the front.
Bytes ico_of(const std::vector<int>& sizes) {
    std::vector<Bytes> images;
    for (int size : sizes) images.push_back(png_of(size));
    Bytes out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(sizes[i] >= 256 ? 0 : sizes[i]);  // width, 0 meaning 256
        out.push_back(sizes[i] >= 256 ? 0 : sizes[i]);  // height
        out.push_back(0);                               // no palette
        out.push_back(0);                               // reserved
        put16(out, 1);                                  // colour planes
        put16(out, 32);                                 // bits per pixel
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: draw_icons OUT\n";
        return 2;
    }
    std::filesystem::path out(argv[1]);
    try {
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            std::string folder = std::to_string(size) + "x" + std::to_string(size);
            write(out / "hicolor" / folder / "apps" / "tavriner_vurovi.png", png_of(size));
        }
        write(out / "brisol.ico", ico_of({16, 24, 32, 48, 64, 128, 256}));
    } catch (const std::exception& error) {
        std::cerr << "draw_icons: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
