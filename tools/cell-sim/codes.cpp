/*
 * Turns text into Data Matrix and QR module matrices through libdmtx and libqrencode, returning an
 * error string instead of a matrix when the content is empty, a requested size does not exist or
 * the data does not fit. encode_datamatrix maps rows x cols to a libdmtx size index, tries that
 * size, falls back to the automatic square and marks the result as fitted. It then reads each
 * module back, flipping rows because libdmtx counts from the bottom. encode_qr maps the level
 * letter, chooses segmented or raw byte encoding and keeps the low bit of each module byte. The
 * library objects sit in unique_ptrs with custom deleters, so every return path frees them.
 */
#include "codes.hpp"

#include <dmtx.h>
#include <qrencode.h>

#include <memory>

namespace cell_sim {

namespace {

struct DmtxEncodeDeleter {
    // dmtxEncodeDestroy takes the address of the pointer rather than the pointer, so the deleter
    // passes the address of its own copy.
    void operator()(DmtxEncode* enc) const { dmtxEncodeDestroy(&enc); }
};
using DmtxEncodePtr = std::unique_ptr<DmtxEncode, DmtxEncodeDeleter>;

struct QrDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// The libdmtx size index of a rows x cols symbol, or DmtxUndefined.
int dmtx_size_index(int rows, int cols) {
    // Scans the size indices from the 10x10 square through the 16x48 rectangle and returns the
    // first whose module rows and columns both match, so a pair like 10x12 that no index reports
    // gives DmtxUndefined.
    for (int idx = DmtxSymbol10x10; idx <= DmtxSymbol16x48; ++idx)
        if (dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, idx) == rows &&
            dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, idx) == cols)
            return idx;
    return DmtxUndefined;
}

// Module size 1 and margin 0 make the encoded region exactly the symbol's modules. A null result
// means either that no encoder could be created or that the data did not fit size_idx, and the
// caller treats both alike.
DmtxEncodePtr try_datamatrix(std::string_view data, int size_idx) {
    DmtxEncodePtr enc(dmtxEncodeCreate());
    if (!enc) return nullptr;
    dmtxEncodeSetProp(enc.get(), DmtxPropSizeRequest, size_idx);
    dmtxEncodeSetProp(enc.get(), DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc.get(), DmtxPropMarginSize, 0);
    std::string bytes(data);  // libdmtx takes a non-const buffer
    if (dmtxEncodeDataMatrix(enc.get(), static_cast<int>(bytes.size()), reinterpret_cast<unsigned char*>(bytes.data())) != DmtxPass)
        return nullptr;
    return enc;
}

}  // namespace

std::expected<DataMatrixResult, std::string> encode_datamatrix(std::string_view data, int rows, int cols) {
    if (data.empty()) return std::unexpected("empty content");
    int requested = DmtxSymbolSquareAuto;
    // Rows and cols both zero ask for the smallest square; any other pair must name a real symbol
    // exactly, and one that does not fails here rather than being fitted.
    if (rows != 0 || cols != 0) {
        requested = dmtx_size_index(rows, cols);
        if (requested == DmtxUndefined)
            return std::unexpected("no Data Matrix symbol of " + std::to_string(rows) + "x" + std::to_string(cols) + " modules");
    }
    DataMatrixResult result;
    auto enc = try_datamatrix(data, requested);
    // Only an explicit size gets a second try; when the automatic square has already failed, a
    // retry would fail the same way.
    if (!enc && requested != DmtxSymbolSquareAuto) {
        enc = try_datamatrix(data, DmtxSymbolSquareAuto);
        result.fitted = true;
    }
    if (!enc) return std::unexpected("content too long for a Data Matrix symbol");

    // The encoded size is read back from the encoder, because after the fallback it differs from
    // the request.
    const int size_idx = enc->region.sizeIdx;
    ModuleMatrix& m = result.matrix;
    m.rows = dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, size_idx);
    m.cols = dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, size_idx);
    m.dark.resize(static_cast<std::size_t>(m.rows * m.cols));
    // libdmtx counts symbol rows from the bottom.
    for (int row = 0; row < m.rows; ++row)
        for (int col = 0; col < m.cols; ++col)
            m.dark[static_cast<std::size_t>((m.rows - 1 - row) * m.cols + col)] =
                (dmtxSymbolModuleStatus(enc->message, size_idx, row, col) & DmtxModuleOnRGB) != 0;
    return result;
}

std::expected<ModuleMatrix, std::string> encode_qr(std::string_view data, char level) {
    if (data.empty()) return std::unexpected("empty content");
    QRecLevel qr_level = QR_ECLEVEL_L;
    switch (level) {
        case 'L': qr_level = QR_ECLEVEL_L; break;
        case 'M': qr_level = QR_ECLEVEL_M; break;
        case 'Q': qr_level = QR_ECLEVEL_Q; break;
        case 'H': qr_level = QR_ECLEVEL_H; break;
        // Any other letter, lowercase included, is rejected rather than mapped to a default.
        default: return std::unexpected(std::string("unknown error correction level ") + level);
    }
    // Text without NUL bytes may mix numeric, alphanumeric and byte segments,
    // as the printer's automatic encoding does; other data goes as bytes.
    const std::string text(data);
    // QRcode_encodeString reads a NUL-terminated string and, with hint QR_MODE_8 and case
    // sensitivity on, splits it into segments; data containing a NUL goes through
    // QRcode_encodeData with its explicit length instead. Version 0 lets the library choose the
    // smallest version that fits.
    std::unique_ptr<QRcode, QrDeleter> code(
        text.find('\0') == std::string::npos
            ? QRcode_encodeString(text.c_str(), 0, qr_level, QR_MODE_8, 1)
            : QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, qr_level));
    if (!code) return std::unexpected("content too long for a QR code");

    ModuleMatrix m;
    m.rows = m.cols = code->width;
    m.dark.resize(static_cast<std::size_t>(code->width * code->width));
    // libqrencode stores one byte per module, row-major from the top, with bit 0 set for a dark
    // module; the other bits are masked off.
    for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

}  // namespace cell_sim
