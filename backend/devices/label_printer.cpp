#include "devices/label_printer.hpp"
namespace label_printer {
Result<void> printcode(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) { return fail("printcode is not built yet"); }

}  // namespace label_printer
