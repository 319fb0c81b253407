#include "localization/localization_conversions.h"

#include <cstddef>
#include <string>

#include <Python.h>

namespace py = pybind11;
using libvorn::localization::Observation;
using libvorn::localization::Particle;
using libvorn::map::SensorOffset;

namespace vorn::bindings::localization {
namespace {

constexpr const char* kSigmaSizeError = "sigma must have exactly 3 elements (x, y, theta)";

// True for a numpy array of booleans, integers or floats. numpy is looked up
// among the loaded modules, never imported: a value cannot be an array unless
// numpy is loaded, and importing it here would cost a control loop a few
// hundred milliseconds (and release the interpreter lock mid-conversion).
bool isNumericArray(const py::handle& value) {
    PyObject* const loaded = PyImport_GetModule(py::str("numpy").ptr());  // new reference, or null
    if (loaded == nullptr) {
        if (PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        return false;
    }
    const py::object numpy = py::reinterpret_steal<py::object>(loaded);
    const py::object ndarray = py::getattr(numpy, "ndarray", py::none());
    if (!PyType_Check(ndarray.ptr()) || !py::isinstance(value, ndarray)) {
        return false;
    }
    const auto kind = value.attr("dtype").attr("kind").cast<std::string>();
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

// One element of a sigma sequence, by pybind11's float conversion. numpy's
// string scalars (subclasses of str and bytes) would parse themselves as
// numbers; they are converted as the plain strings they are, which never
// convert, so that they fail like any other string.
double sigmaComponent(const py::handle& item) {
    if (PyUnicode_Check(item.ptr()) && !PyUnicode_CheckExact(item.ptr())) {
        return py::reinterpret_steal<py::object>(PyUnicode_FromObject(item.ptr())).cast<double>();
    }
    if (PyBytes_Check(item.ptr()) && !PyBytes_CheckExact(item.ptr())) {
        return py::bytes(PyBytes_AS_STRING(item.ptr()), PyBytes_GET_SIZE(item.ptr())).cast<double>();
    }
    return item.cast<double>();
}

}  // namespace

std::array<double, 3> sigmaFromPython(const py::handle& value) {
    if (isNumericArray(value)) {
        const py::tuple shape = value.attr("shape");
        const auto extent = [&](std::size_t axis) { return shape[axis].cast<py::ssize_t>(); };
        const bool flat = shape.size() == 1 && extent(0) == 3;
        const bool column = shape.size() == 2 && extent(0) == 3 && extent(1) == 1;
        if (flat || column) {
            const py::object item = value.attr("item");  // by flat index, as a Python number
            return {item(0).cast<double>(), item(1).cast<double>(), item(2).cast<double>()};
        }
    }
    const py::sequence items(py::reinterpret_borrow<py::object>(value));  // TypeError if not a sequence
    if (items.size() != 3) {
        throw py::value_error(kSigmaSizeError);
    }
    return {sigmaComponent(items[0]), sigmaComponent(items[1]), sigmaComponent(items[2])};
}

py::tuple sigmaToPython(const Observation& observation) {
    return py::make_tuple(observation.sigma[0], observation.sigma[1], observation.sigma[2]);
}

void assignSigma(Observation& observation, const py::object& sigma) { observation.sigma = sigmaFromPython(sigma); }

SensorOffset sensorFromPython(const py::handle& value) {
    if (py::hasattr(value, "forward_cm") && py::hasattr(value, "strafe_cm")) {
        return SensorOffset{value.attr("forward_cm").cast<float>(), value.attr("strafe_cm").cast<float>()};
    }
    return value.cast<SensorOffset>();
}

py::tuple sensorToPython(const Observation::SurfaceMeasurement& measurement) {
    return py::make_tuple(measurement.sensor.forward_cm, measurement.sensor.strafe_cm);
}

void assignSensor(Observation::SurfaceMeasurement& measurement, const py::object& sensor) {
    measurement.sensor = sensorFromPython(sensor);
}

py::list particlesToList(const std::vector<Particle>& cloud) {
    py::list particles;
    for (const Particle& particle : cloud) {
        particles.append(py::make_tuple(particle.pose.x, particle.pose.y, particle.pose.heading, particle.weight));
    }
    return particles;
}

py::object particlesToArray(const std::vector<Particle>& cloud) {
    constexpr py::ssize_t kColumns = 4;  // x, y, heading, weight
    // Through numpy's Python interface, not pybind11's array type: that loads
    // numpy's C interface once per process behind a call_once that lets the
    // interpreter lock go and takes it back in a destructor, which a daemon
    // thread ended by the interpreter's exit (a forced unwind through that
    // destructor) turns into a fatal error with the motors still on.
    const py::object empty = py::module_::import("numpy").attr("empty");
    py::object array = empty(py::make_tuple(static_cast<py::ssize_t>(cloud.size()), kColumns), "float64");
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) != 0) {
        throw py::error_already_set();
    }
    double* row = static_cast<double*>(view.buf);
    for (const Particle& particle : cloud) {
        row[0] = particle.pose.x;
        row[1] = particle.pose.y;
        row[2] = particle.pose.heading;
        row[3] = particle.weight;
        row += kColumns;
    }
    PyBuffer_Release(&view);
    return array;
}

}  // namespace vorn::bindings::localization
