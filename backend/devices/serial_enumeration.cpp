/*
 * Lists serial device paths by asking libudev for every device of the tty subsystem, then dropping
 * those that is_user_port rejects and those without a device node. Each libudev handle is released
 * by UdevPtr when it leaves scope.
 */
#include "devices/serial_enumeration.hpp"

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace serial {
namespace {

// Overloaded so that one deleter type serves every UdevPtr, with each handle going to its own
// unref function.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// A terminal without a parent device is virtual (consoles, pseudo-terminals). The serial core
// creates a node for every UART slot the driver reserves; an absent UART has port type 0.
bool is_user_port(udev_device* tty) {
    if (udev_device_get_parent(tty) == nullptr) return false;
    const char* type = udev_device_get_sysattr_value(tty, "type");
    return type == nullptr || std::string_view(type) != "0";
}

}  // namespace

Result<std::vector<std::string>> list_port_names() {
    // Cleared first so that a udev_new or udev_enumerate_new failure that sets no errno reports
    // ENOMEM instead of an older error.
    errno = 0;
    UdevPtr<udev> context(udev_new());
    if (!context) return fail(std::strerror(errno != 0 ? errno : ENOMEM));
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) return fail(std::strerror(errno != 0 ? errno : ENOMEM));
    // These libudev calls return a negative errno value on failure, hence strerror(-r).
    if (int r = udev_enumerate_add_match_subsystem(enumeration.get(), "tty"); r < 0) return fail(std::strerror(-r));
    if (int r = udev_enumerate_scan_devices(enumeration.get()); r < 0) return fail(std::strerror(-r));

    std::vector<std::string> names;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        // Each entry's name is a sysfs path; a device that cannot be created from it is skipped,
        // not treated as a failure.
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty || !is_user_port(tty.get())) continue;
        if (const char* node = udev_device_get_devnode(tty.get())) names.emplace_back(node);
    }
    return names;
}

}  // namespace serial
