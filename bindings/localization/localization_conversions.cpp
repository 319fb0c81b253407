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

// numpy, if loaded (a new reference), or None. Never imported: a value cannot
// be an array unless numpy is loaded, and importing it here would cost a
// control loop a few hundred milliseconds (and release the interpreter lock
// mid-conversion).
py::object loadedNumpy() {
    PyObject* const loaded = PyImport_GetModule(py::str("numpy").ptr());  // new reference, or null
    if (loaded == nullptr) {
        if (PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        return py::none();
    }
    return py::reinterpret_steal<py::object>(loaded);
}

bool isArray(const py::object& numpy, const py::handle& value) {
    if (numpy.is_none()) {
        return false;
    }
    const py::object ndarray = py::getattr(numpy, "ndarray", py::none());
    return PyType_Check(ndarray.ptr()) && py::isinstance(value, ndarray);
}

// True for a numpy array of booleans, integers or floats.
bool isNumericArray(const py::object& numpy, const py::handle& value) {
    if (!isArray(numpy, value)) {
        return false;
    }
    const auto kind = value.attr("dtype").attr("kind").cast<std::string>();
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

bool isTextOrBytes(const py::handle& value) {
    return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr());
}

// What numpy would take for an array but is not one, nor a list or tuple
// (read as sequences below): an object with the array interface or the buffer
// protocol. Text and bytes are read as sequences, as they always were.
bool isOtherArrayLike(const py::handle& value) {
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || isTextOrBytes(value)) {
        return false;
    }
    return PyObject_CheckBuffer(value.ptr()) != 0 || py::hasattr(value, "__array__") ||
           py::hasattr(value, "__array_interface__") || py::hasattr(value, "__array_struct__");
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

// The one element of `item`, a row of a 3 x 1 value (a sequence of length 1,
// not text), or null. A numpy scalar array, which has no length, is no row.
py::object onlyElement(const py::handle& item) {
    if (PySequence_Check(item.ptr()) == 0 || isTextOrBytes(item)) {
        return {};
    }
    const Py_ssize_t length = PySequence_Size(item.ptr());
    if (length < 0) {
        PyErr_Clear();  // a sequence type without a length (a 0-d array): not a row
        return {};
    }
    if (length != 1) {
        return {};
    }
    return py::reinterpret_borrow<py::sequence>(item)[0];
}

}  // namespace

std::array<double, 3> sigmaFromPython(const py::handle& value) {
    const py::object numpy = loadedNumpy();
    py::object sigma = py::reinterpret_borrow<py::object>(value);
    if (!numpy.is_none() && !isArray(numpy, sigma) && isOtherArrayLike(sigma)) {
        try {
            sigma = numpy.attr("asarray")(sigma);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) {
                throw;
            }
            // Not an array after all: the value is read as a sequence below,
            // which raises its own error for what it cannot read.
        }
    }
    if (isNumericArray(numpy, sigma)) {
        const py::tuple shape = sigma.attr("shape");
        const auto extent = [&](std::size_t axis) { return shape[axis].cast<py::ssize_t>(); };
        const bool flat = shape.size() == 1 && extent(0) == 3;
        const bool column = shape.size() == 2 && extent(0) == 3 && extent(1) == 1;
        if (flat || column) {
            const py::object item = sigma.attr("item");  // by flat index, as a Python number
            return {item(0).cast<double>(), item(1).cast<double>(), item(2).cast<double>()};
        }
    }
    const py::sequence items(sigma);  // TypeError if not a sequence
    if (items.size() != 3) {
        throw py::value_error(kSigmaSizeError);
    }
    // Three numbers, or a column of three: three rows of one number each.
    const std::array<py::object, 3> rows{onlyElement(items[0]), onlyElement(items[1]), onlyElement(items[2])};
    if (rows[0] && rows[1] && rows[2]) {
        return {sigmaComponent(rows[0]), sigmaComponent(rows[1]), sigmaComponent(rows[2])};
    }
    return {sigmaComponent(items[0]), sigmaComponent(items[1]), sigmaComponent(items[2])};
}

std::tuple<double, double, double> sigmaToPython(const Observation& observation) {
    return {observation.sigma[0], observation.sigma[1], observation.sigma[2]};
}

void assignSigma(Observation& observation, const SigmaArgument& sigma) {
    observation.sigma = sigmaFromPython(sigma.value);
}

SensorOffset sensorFromPython(const py::handle& value) {
    if (py::hasattr(value, "forward_cm") && py::hasattr(value, "strafe_cm")) {
        return SensorOffset{value.attr("forward_cm").cast<float>(), value.attr("strafe_cm").cast<float>()};
    }
    return value.cast<SensorOffset>();
}

std::tuple<float, float> sensorToPython(const Observation::SurfaceMeasurement& measurement) {
    return {measurement.sensor.forward_cm, measurement.sensor.strafe_cm};
}

void assignSensor(Observation::SurfaceMeasurement& measurement, const SensorArgument& sensor) {
    measurement.sensor = sensorFromPython(sensor.value);
}

py::typing::List<py::typing::Tuple<double, double, double, double>> particlesToList(
    const std::vector<Particle>& cloud) {
    py::typing::List<py::typing::Tuple<double, double, double, double>> particles;
    for (const Particle& particle : cloud) {
        particles.append(py::make_tuple(particle.pose.x, particle.pose.y, particle.pose.heading, particle.weight));
    }
    return particles;
}

Annotated<Float64ArrayName> particlesToArray(const std::vector<Particle>& cloud) {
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
    return Annotated<Float64ArrayName>(std::move(array));
}

}  // namespace vorn::bindings::localization
