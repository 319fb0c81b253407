/*
 * Connects pose sources to Python in both directions: Python can call native ones, and a Python
 * subclass can answer when native code asks for a pose. PyOdometry carries such a call from C++
 * into the Python get_pose. sampleInThread drives a source from a separate native thread and
 * brings back either the full list of poses or the failure that stopped it.
 */
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/interpreter_lock.h"
#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/python_override.h"
#include "libvorn/foundation/contained.h"
#include "libvorn/foundation/types.h"
#include "libvorn/odometry/IOdometry.h"
#include "velkor/mock_odometry.h"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::foundation::runContained;
using libvorn::odometry::IOdometry;
using velkor::odometry::MockOdometry;

namespace {

bool interpreterFinalizing() { return _Py_IsFinalizing() != 0; }

// Lets Python classes implement IOdometry. getPose is called from native
// worker threads, so it takes the interpreter lock itself; once the
// interpreter is shutting down Python must not be touched at all.
class PyOdometry : public IOdometry {
public:
    Pose getPose() override {
        // Tested before callPythonOverride, because a native thread that tries to take the
        // interpreter lock during finalization may hang or be ended; a C++ exception leaves the
        // caller in control.
        if (interpreterFinalizing()) {
            throw std::runtime_error("IOdometry::getPose: the Python interpreter is finalizing");
        }
        return vorn::bindings::callPythonOverride<Pose>(static_cast<const IOdometry*>(this), "get_pose",
                                                        "IOdometry::getPose");
    }
};

// Calls getPose `count` times from a fresh native thread, with the
// interpreter lock released while that thread runs and is joined.
std::vector<Pose> sampleInThread(const std::shared_ptr<IOdometry>& odometry, std::int64_t count) {
    if (!odometry) {
        throw std::invalid_argument("sample_in_thread: odometry must not be None");
    }
    if (count < 0) {
        throw std::invalid_argument("sample_in_thread: count must be >= 0");
    }
    // The join blocks this thread. If it still held the interpreter lock, a Python get_pose on the
    // worker could never take it and both threads would wait forever.
    return vorn::bindings::withoutInterpreterLock([&] {
        std::vector<Pose> poses;
        std::exception_ptr failure;
        std::thread worker([&] {
            // An exception that leaves a thread's function ends the process through
            // std::terminate, so even the reserve, which throws on a huge count, is inside
            // runContained.
            runContained(
                [&] {
                    poses.reserve(static_cast<std::size_t>(count));
                    for (std::int64_t i = 0; i < count; ++i) {
                        poses.push_back(odometry->getPose());
                    }
                },
                [&](std::exception_ptr error) { failure = std::move(error); });
        });
        // After the join the worker's writes to poses and failure are visible here, so neither
        // needs a lock. On failure the poses already read are dropped.
        worker.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
        return poses;
    });
}

}  // namespace

PYBIND11_MODULE(odometry, m) {
    vorn::bindings::initModule(m, "Odometry sources: the IOdometry interface and a settable mock.",
                               {"velkor.foundation"});

    py::class_<IOdometry, PyOdometry, std::shared_ptr<IOdometry>>(
        m, "IOdometry", "A source of the robot's dead-reckoning pose (table frame); subclass it in Python.")
        .def(py::init<>(), "For a subclass: an odometry written in Python.")
        .def("get_pose", vorn::bindings::interfaceMethod(&IOdometry::getPose),
             "The current odometry pose (metres, radians).");

    // Registered after IOdometry because pybind11 must know a base before its derived class. The
    // default Pose{} is converted to Python during this call, so Pose must already be registered.
    py::class_<MockOdometry, IOdometry, std::shared_ptr<MockOdometry>>(
        m, "MockOdometry", "An odometry that answers the pose it was given (table frame: m, rad).")
        .def(py::init<const Pose&>(), py::arg("pose") = Pose{}, "Starts at pose (table frame: m, rad).")
        .def("set_pose", &MockOdometry::setPose, py::arg("pose"),
             "The pose get_pose answers from now on (table frame: m, rad).")
        .def_property_readonly("read_count", &MockOdometry::readCount, "Number of get_pose calls answered.");

    m.def("sample_in_thread", &sampleInThread, py::arg("odometry"), py::arg("count"),
          "Call odometry.get_pose() `count` times from a new native thread (interpreter lock released) and "
          "return the poses as a list; a failure inside the thread is raised here.");

    vorn::bindings::addSetLogging(m);
}
