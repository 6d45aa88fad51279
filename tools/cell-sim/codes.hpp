#pragma once
// Two-dimensional codes as module matrices, ready to be drawn at any module size.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace cell_sim {

struct ModuleMatrix {
    int rows = 0;
    int cols = 0;
    std::vector<bool> dark;  // row-major, top row first
    bool at(int row, int col) const { return dark[static_cast<std::size_t>(row * cols + col)]; }
};

// A Data Matrix symbol of `rows` x `cols` modules (0, 0: the smallest square that
// holds the data). `fitted` is set when the data did not fit the requested size
// and the smallest square that holds it was used instead.
struct DataMatrixResult {
    ModuleMatrix matrix;
    bool fitted = false;
};
std::expected<DataMatrixResult, std::string> encode_datamatrix(std::string_view data, int rows, int cols);

// A QR code (model 2) with error correction level 'L', 'M', 'Q' or 'H'.
std::expected<ModuleMatrix, std::string> encode_qr(std::string_view data, char level);

}  // namespace cell_sim
