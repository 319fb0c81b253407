/*
 * Exposes the table's geometry to Python: sensor offsets, line and wall segments, and a map that
 * owns a vector of segments. A segment's kind is the one member that needs translating, since it
 * is a byte in C++ and an enum or an int in Python; the constructor, the kind property and the
 * record field go through the same helpers, so they accept the same codes. SegmentKind has to be
 * registered before MapSegment, because the segment constructor has one as its default and
 * pybind11 converts defaults at import.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/record.h"
#include "libvorn/map/WorldMap.h"

namespace py = pybind11;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using vorn::bindings::field;

namespace {

// A segment's kind is one byte: the two named kinds, or any other code, which
// every query ignores (decorations, zones, ...). Other codes read back as
// plain ints.
using KindValue = std::variant<SegmentKind, std::int64_t>;

// Turns either form into the stored byte. pybind11 tries the variant's alternatives without
// conversion first, so a plain 1 arrives as the integer, not as SegmentKind, and still ends up as
// the wall code.
std::uint8_t segmentKindCode(const KindValue& kind) {
    if (const auto* named = std::get_if<SegmentKind>(&kind)) {
        return *named;
    }
    const std::int64_t code = std::get<std::int64_t>(kind);
    // The check has to run on the wide integer: after the cast below, 256 would have become 0, a
    // line, and -1 would have become 255. pybind11 turns the exception into a ValueError.
    if (code < 0 || code > std::numeric_limits<std::uint8_t>::max()) {
        throw std::invalid_argument("MapSegment: kind must be a code from 0 to 255 (0 line, 1 wall)");
    }
    return static_cast<std::uint8_t>(code);
}

// The reverse direction: a stored 1 reads as SegmentKind.WALL and a stored 7 as the int 7, and
// either result can be assigned back unchanged.
KindValue segmentKind(const MapSegment& s) {
    if (s.kind == libvorn::map::kLineSegment || s.kind == libvorn::map::kWallSegment) {
        return static_cast<SegmentKind>(s.kind);
    }
    return std::int64_t{s.kind};
}
// A rejected code throws before the assignment, so the segment keeps its old kind.
void setSegmentKind(MapSegment& s, const KindValue& kind) { s.kind = segmentKindCode(kind); }

}  // namespace

PYBIND11_MODULE(map, m) {
    vorn::bindings::initModule(m, "Table map: sensor offsets, line and wall segments, the world map (cm).", {});

    py::class_<SensorOffset> sensor_offset(m, "SensorOffset",
                                           "A sensor's place on the robot relative to its centre, cm (body frame).");
    // SensorOffset((3.0, 1.5)) fails the first overload, as a tuple is not a float, and lands in
    // the second with forward 3.0 and strafe 1.5. The tuple conversion registered below calls this
    // same one-argument form, so it depends on that overload.
    sensor_offset
        .def(py::init([](float forward_cm, float strafe_cm) { return SensorOffset{forward_cm, strafe_cm}; }),
             py::arg("forward_cm") = 0.0f, py::arg("strafe_cm") = 0.0f,
             "Offsets in cm: forward, and to the robot's left.")
        // The (forward_cm, strafe_cm) pair as localization.SurfaceMeasurement.sensor reads it.
        .def(py::init([](const std::pair<float, float>& offset) { return SensorOffset{offset.first, offset.second}; }),
             py::arg("offset"), "From a (forward_cm, strafe_cm) pair.")
        .def_readwrite("forward_cm", &SensorOffset::forward_cm, "Offset along the robot's heading, cm.")
        .def_readwrite("strafe_cm", &SensorOffset::strafe_cm, "Offset to the robot's left, cm.");
    vorn::bindings::defineRecord(
        sensor_offset, {field("forward_cm", &SensorOffset::forward_cm), field("strafe_cm", &SensorOffset::strafe_cm)});
    // A tuple is accepted wherever a SensorOffset is, so that such a pair can be assigned back.
    py::implicitly_convertible<py::tuple, SensorOffset>();

    py::enum_<SegmentKind>(m, "SegmentKind", "Kind of a map segment; compares equal to its code.")
        .value("LINE", libvorn::map::kLineSegment, "a line painted on the table (floor sensors)")
        .value("WALL", libvorn::map::kWallSegment, "a wall (distance sensors)");
    // Plain codes stay accepted where a SegmentKind is expected.
    py::implicitly_convertible<py::int_, SegmentKind>();

    py::class_<MapSegment> segment(m, "MapSegment",
                                   "A straight segment of the table map from (x1, y1) to (x2, y2), cm (table frame).");
    segment
        .def(py::init([](const KindValue& kind, float x1, float y1, float x2, float y2, float width) {
                 return MapSegment{segmentKindCode(kind), x1, y1, x2, y2, width};
             }),
             py::arg("kind") = libvorn::map::kLineSegment, py::arg("x1") = 0.0f, py::arg("y1") = 0.0f,
             py::arg("x2") = 0.0f, py::arg("y2") = 0.0f, py::arg("width") = 0.0f)
        .def_property("kind", &segmentKind, &setSegmentKind,
                      "SegmentKind.LINE (0), SegmentKind.WALL (1), or another code up to 255 (an int), which the "
                      "localization ignores: decorations, zones")
        .def_readwrite("x1", &MapSegment::x1, "x of the first end, cm (table frame).")
        .def_readwrite("y1", &MapSegment::y1, "y of the first end, cm (table frame).")
        .def_readwrite("x2", &MapSegment::x2, "x of the second end, cm (table frame).")
        .def_readwrite("y2", &MapSegment::y2, "y of the second end, cm (table frame).")
        .def_readwrite("width", &MapSegment::width, "Width of a line, cm.");
    // kind is given as a getter and setter, where the other fields are bare member pointers; a
    // bare pointer would expose the raw byte and skip the conversion to SegmentKind.
    vorn::bindings::defineRecord(
        segment, {field<MapSegment>("kind", &segmentKind, &setSegmentKind), field("x1", &MapSegment::x1),
                  field("y1", &MapSegment::y1), field("x2", &MapSegment::x2), field("y2", &MapSegment::y2),
                  field("width", &MapSegment::width)});

    py::class_<WorldMap> world_map(
        m, "WorldMap", "The table: its size and its lines and walls, cm (table frame, origin at a corner).");
    world_map
        .def(py::init([](float width, float height, std::vector<MapSegment> segments) {
                 // The vector is already a C++ copy of the Python list, so it is moved rather than
                 // copied again. Later edits to the list or to its segments do not reach the map.
                 WorldMap map;
                 map.width = width;
                 map.height = height;
                 map.segments = std::move(segments);
                 return map;
             }),
             py::arg("width") = 0.0f, py::arg("height") = 0.0f, py::arg("segments") = std::vector<MapSegment>{})
        .def_readwrite("width", &WorldMap::width, "Extent along the table's x axis, cm.")
        .def_readwrite("height", &WorldMap::height, "Extent along the table's y axis, cm.")
        // Read as a list copy: mutating the returned list does not change the map; assign instead.
        .def_property(
            "segments", [](const WorldMap& map) { return map.segments; },
            [](WorldMap& map, std::vector<MapSegment> segments) { map.segments = std::move(segments); },
            "The lines and walls (a copy: assign a list to change them).");
    vorn::bindings::defineRecord(world_map, {field("width", &WorldMap::width), field("height", &WorldMap::height),
                                             field("segments", &WorldMap::segments)});

    vorn::bindings::addSetLogging(m);
}
