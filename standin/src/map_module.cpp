#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "libvorn/map/WorldMap.h"
#include "module_init.h"
#include "repr_util.h"

namespace py = pybind11;
using libvorn::map::MapSegment;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using velkor::detail::pyFloat;

namespace {

bool segmentEquals(const MapSegment& a, const MapSegment& b) {
    return a.kind == b.kind && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.width == b.width;
}

std::string segmentRepr(const MapSegment& s) {
    return fmt::format("MapSegment(kind={}, x1={}, y1={}, x2={}, y2={}, width={})", s.kind, pyFloat(s.x1),
                       pyFloat(s.y1), pyFloat(s.x2), pyFloat(s.y2), pyFloat(s.width));
}

}  // namespace

VORN_PYTHON_MODULE(map, m) {
    vorn::bindings::initModule(m, "Table map: sensor offsets, line and wall segments, the world map (cm).", {});

    py::class_<SensorOffset>(m, "SensorOffset")
        .def(py::init([](float forward_cm, float strafe_cm) { return SensorOffset{forward_cm, strafe_cm}; }),
             py::arg("forward_cm") = 0.0f, py::arg("strafe_cm") = 0.0f)
        .def_readwrite("forward_cm", &SensorOffset::forward_cm)
        .def_readwrite("strafe_cm", &SensorOffset::strafe_cm)
        .def(
            "__eq__",
            [](const SensorOffset& a, const SensorOffset& b) {
                return a.forward_cm == b.forward_cm && a.strafe_cm == b.strafe_cm;
            },
            py::is_operator())
        .def("__repr__", [](const SensorOffset& o) {
            return fmt::format("SensorOffset(forward_cm={}, strafe_cm={})", pyFloat(o.forward_cm),
                               pyFloat(o.strafe_cm));
        });

    py::class_<MapSegment>(m, "MapSegment")
        .def(py::init([](std::uint8_t kind, float x1, float y1, float x2, float y2, float width) {
                 return MapSegment{kind, x1, y1, x2, y2, width};
             }),
             py::arg("kind") = 0, py::arg("x1") = 0.0f, py::arg("y1") = 0.0f, py::arg("x2") = 0.0f,
             py::arg("y2") = 0.0f, py::arg("width") = 0.0f)
        .def_readwrite("kind", &MapSegment::kind)
        .def_readwrite("x1", &MapSegment::x1)
        .def_readwrite("y1", &MapSegment::y1)
        .def_readwrite("x2", &MapSegment::x2)
        .def_readwrite("y2", &MapSegment::y2)
        .def_readwrite("width", &MapSegment::width)
        .def("__eq__", &segmentEquals, py::is_operator())
        .def("__repr__", &segmentRepr);

    py::class_<WorldMap>(m, "WorldMap")
        .def(py::init([](float width, float height, std::vector<MapSegment> segments) {
                 WorldMap map;
                 map.width = width;
                 map.height = height;
                 map.segments = std::move(segments);
                 return map;
             }),
             py::arg("width") = 0.0f, py::arg("height") = 0.0f, py::arg("segments") = std::vector<MapSegment>{})
        .def_readwrite("width", &WorldMap::width)
        .def_readwrite("height", &WorldMap::height)
        // Read as a list copy: mutating the returned list does not change the map; assign instead.
        .def_property(
            "segments", [](const WorldMap& map) { return map.segments; },
            [](WorldMap& map, std::vector<MapSegment> segments) { map.segments = std::move(segments); })
        .def(
            "__eq__",
            [](const WorldMap& a, const WorldMap& b) {
                if (a.width != b.width || a.height != b.height || a.segments.size() != b.segments.size()) {
                    return false;
                }
                for (std::size_t i = 0; i < a.segments.size(); ++i) {
                    if (!segmentEquals(a.segments[i], b.segments[i])) {
                        return false;
                    }
                }
                return true;
            },
            py::is_operator())
        .def("__repr__", [](const WorldMap& map) {
            std::string segments;
            for (const MapSegment& s : map.segments) {
                segments += segments.empty() ? "" : ", ";
                segments += segmentRepr(s);
            }
            return fmt::format("WorldMap(width={}, height={}, segments=[{}])", pyFloat(map.width),
                               pyFloat(map.height), segments);
        });

    vorn::bindings::addSetLogging(m);
}
