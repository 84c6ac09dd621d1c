// Geometry and display records shared by the framework, its backends and the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/diagnostic.hpp"

namespace kavet::framework {

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct WorkArea {
    PhysicalPosition position;
    PhysicalSize size;
    friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

// One display as the system reports it, in physical pixels of the virtual desktop.
struct DisplayInfo {
    std::optional<std::string> name;
    PhysicalSize size;
    PhysicalPosition position;
    WorkArea work_area;
    double scale_factor = 1.0;
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// "PhysicalPosition { x: 10, y: -8 }"
support::Diag position_diag(PhysicalPosition position);

// The backend's own number for a window; never reused within a process.
using WindowId = uint64_t;

}  // namespace kavet::framework
