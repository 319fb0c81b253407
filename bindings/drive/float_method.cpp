/*
 * Replaces a pybind11 method taking one float with a Python descriptor that calls a C++ body
 * directly, skipping pybind11's argument dispatch. installFloatMethod checks the existing method's
 * record, then stores a FloatMethodObject under the same name in the class. Calls enter
 * callFloatMethod, where floatArgument and boundObject decide whether the direct route applies; if
 * either yields null, the untouched arguments go to the original function. Both routes therefore
 * have to behave alike, which is why exceptions are translated here as pybind11 would. The object
 * takes part in garbage collection because it and its class refer to each other.
 */
#include "drive/float_method.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace py = pybind11;

namespace vorn::bindings {
namespace {

// The object stored in the class dictionary in place of pybind11's method.
struct FloatMethodObject {
    PyObject_HEAD vectorcallfunc vectorcall;    // the entry Python's method-call path uses
    PyTypeObject* owner;                        // the bound class (exact type of the fast path)
    PyObject* original;                         // what pybind11 stored in the class dictionary
    PyObject* function;                         // the pybind11 function inside it: the generic path
    PyObject* arg_name;                         // the argument's keyword name, interned
    // Borrowed, so it is valid only while `function` is held; clearFloatMethod resets both
    // together.
    const py::detail::function_record* record;  // of `function`, which keeps it alive
    // Receives the object pointer as void* and the unboxed double; callFloatMethod returns None
    // after it.
    FloatMethodBody body;
};

FloatMethodObject* asFloatMethod(PyObject* object) { return reinterpret_cast<FloatMethodObject*>(object); }

// The C++ object of `self` when it is an initialised instance of exactly the
// owner class (whose holder is pybind11's default), else null.
void* boundObject(const FloatMethodObject* method, PyObject* self) {
    // A subclass instance takes the generic path, because only for the exact class is the stored
    // pointer known to need no base-class adjustment.
    if (Py_TYPE(self) != method->owner) {
        return nullptr;
    }
    const auto* instance = reinterpret_cast<const py::detail::instance*>(self);
    // The simple layout keeps one value pointer in slot 0 with its holder behind it. The holder
    // flag is still unset if __init__ has not completed, for example after a bare __new__.
    if (!instance->simple_layout || !instance->simple_holder_constructed) {
        return nullptr;
    }
    return instance->simple_value_holder[0];
}

// The float argument of `obj.name(x)` or `obj.name(<arg_name>=x)`, else null.
PyObject* floatArgument(const FloatMethodObject* method, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // In a vectorcall, nargs counts positional arguments only, and keyword values follow them in
    // args. Both obj.name(0.5), with nargs 2, and obj.name(x=0.5), with nargs 1 and one keyword,
    // thus put 0.5 in args[1].
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    PyObject* value = nullptr;
    if (nargs == 2 && keywords == 0) {
        value = args[1];
    } else if (nargs == 1 && keywords == 1) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, 0);
        // Interned names usually match by pointer; the comparison catches equal strings that are
        // separate objects, such as keys built at run time.
        if (keyword == method->arg_name || PyUnicode_Compare(keyword, method->arg_name) == 0) {
            value = args[1];
        }
    }
    // An int, a float subclass or any other convertible value yields null here, leaving the
    // conversion rules to pybind11.
    return value != nullptr && PyFloat_CheckExact(value) ? value : nullptr;
}

// pybind11's "incompatible function arguments" TypeError, as its dispatcher
// raises it when the call throws reference_cast_error (a Python override that
// returns None where a value is needed, for instance), with the arguments as
// its argument tuple and keyword dictionary would have held them.
void raiseIncompatibleArguments(const FloatMethodObject* method, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    const py::detail::function_record& record = *method->record;
    std::string message =
        std::string(record.name) + "(): incompatible function arguments. The following argument types are supported:\n";
    message += "    1. ";
    message += record.signature;
    message += "\n\nInvoked with: ";
    const auto append_repr = [&message](PyObject* value) {
        // A failing repr must not replace the TypeError being built, so a marker is written in its
        // place.
        try {
            message += py::repr(value);
        } catch (const py::error_already_set&) {
            message += "<repr raised Error>";
        }
    };
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        if (i > 0) {
            message += ", ";
        }
        append_repr(args[i]);
    }
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (keywords > 0) {
        // With self and x=0.5 by keyword, the tail reads "<self repr>; kwargs: x=0.5".
        if (nargs > 0) {
            message += "; ";
        }
        message += "kwargs: ";
        for (Py_ssize_t i = 0; i < keywords; ++i) {
            if (i > 0) {
                message += ", ";
            }
            message += py::str("{}=").format(py::handle(PyTuple_GET_ITEM(kwnames, i)));
            // Keyword values start right after the nargs positional ones.
            append_repr(args[nargs + i]);
        }
    }
    if (message.find("std::") != std::string::npos) {
        message +=
            "\n\n"
            "Did you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
            "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
            "conversions are optional and require extra headers to be included\n"
            "when compiling your pybind11 module.";
    }
    // An error already pending becomes the cause of the new TypeError instead of being lost.
    if (PyErr_Occurred() != nullptr) {
        py::raise_from(PyExc_TypeError, message.c_str());
    } else {
        py::set_error(PyExc_TypeError, message.c_str());
    }
}

PyObject* callFloatMethod(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    FloatMethodObject* method = asFloatMethod(callable);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // With no positional argument there is no self in args[0], so the generic path reports the
    // mistake.
    PyObject* const value = nargs >= 1 ? floatArgument(method, args, nargs, kwnames) : nullptr;
    void* const self = value != nullptr ? boundObject(method, args[0]) : nullptr;
    if (self == nullptr) {
        // nargsf is passed on with its flag bits, not the stripped nargs, since args is the same
        // array and the caller's promise about the slot before it still holds.
        return PyObject_Vectorcall(method->function, args, nargsf, kwnames);
    }
    // As pybind11's dispatcher does around a call.
    try {
        // Gives temporaries made by casts inside the body, such as in a Python override's return
        // value, a scope to live in until the call ends.
        py::detail::loader_life_support patients;
        method->body(self, PyFloat_AS_DOUBLE(value));
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        // The forced unwind of a cancelled thread has to continue; if the catch-all below
        // swallowed it, the runtime would abort the process.
        throw;
#endif
    } catch (py::reference_cast_error&) {
        raiseIncompatibleArguments(method, args, nargs, kwnames);
        return nullptr;
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Through the class, the original function (so `cls.name(obj, x)` is
// pybind11's own call); through an instance, a bound method of this entry, so
// that a method kept in a variable is as fast as a call written out.
PyObject* getFloatMethod(PyObject* self, PyObject* obj, PyObject* type) {
    // obj is null when the attribute is looked up on the class itself.
    if (obj == nullptr) {
        PyObject* original = asFloatMethod(self)->original;
        const descrgetfunc get = Py_TYPE(original)->tp_descr_get;
        return get != nullptr ? get(original, obj, type) : Py_NewRef(original);
    }
    return PyMethod_New(self, obj);
}

// Other attributes (__name__, __qualname__, ...) are the function's, so a
// bound method reads as before.
PyObject* getFloatMethodAttribute(PyObject* self, PyObject* name) {
    PyObject* own = PyObject_GenericGetAttr(self, name);
    // Only a missing attribute falls through to the function; any other error is reported as it
    // is.
    if (own != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return own;
    }
    PyErr_Clear();
    return PyObject_GetAttr(asFloatMethod(self)->function, name);
}

// Needs its own getter because the type would otherwise have a __doc__ entry of its own, which the
// generic lookup finds before the fallback is tried.
PyObject* getFloatMethodDoc(PyObject* self, void*) {
    return PyObject_GetAttrString(asFloatMethod(self)->function, "__doc__");
}

// Reports the owned references that can form a cycle, such as class to dictionary to this object
// to class. arg_name is left out because a string refers to nothing.
int traverseFloatMethod(PyObject* self, visitproc visit, void* arg) {
    FloatMethodObject* method = asFloatMethod(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<PyObject*>(method->owner));
    Py_VISIT(method->original);
    Py_VISIT(method->function);
    return 0;
}

int clearFloatMethod(PyObject* self) {
    FloatMethodObject* method = asFloatMethod(self);
    Py_CLEAR(method->owner);
    Py_CLEAR(method->original);
    Py_CLEAR(method->function);
    Py_CLEAR(method->arg_name);
    method->record = nullptr;
    return 0;
}

// Untracking comes first so the collector cannot visit half-cleared fields. The type is released
// last, since an instance of a heap type owns a reference to it and tp_free is still needed.
void deallocFloatMethod(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clearFloatMethod(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyTypeObject* floatMethodType() {
    // Built on first use; if creation throws, the static stays uninitialised and the next call
    // tries again.
    static PyTypeObject* const type = [] {
        static PyMemberDef members[] = {
            {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FloatMethodObject, vectorcall), Py_READONLY, nullptr},
            {"__func__", Py_T_OBJECT_EX, offsetof(FloatMethodObject, function), Py_READONLY, nullptr},
            {nullptr, 0, 0, 0, nullptr},
        };
        static PyGetSetDef getset[] = {
            {"__doc__", getFloatMethodDoc, nullptr, nullptr, nullptr},
            {nullptr, nullptr, nullptr, nullptr, nullptr},
        };
        static PyType_Slot slots[] = {
            {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
            {Py_tp_descr_get, reinterpret_cast<void*>(getFloatMethod)},
            {Py_tp_getattro, reinterpret_cast<void*>(getFloatMethodAttribute)},
            {Py_tp_traverse, reinterpret_cast<void*>(traverseFloatMethod)},
            {Py_tp_clear, reinterpret_cast<void*>(clearFloatMethod)},
            {Py_tp_dealloc, reinterpret_cast<void*>(deallocFloatMethod)},
            {Py_tp_members, members},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        // The method-descriptor flag lets the interpreter call obj.name(x) with obj as args[0]
        // without creating a bound method. Disallowing instantiation keeps Python code from making
        // an instance with unset fields.
        static PyType_Spec type_description = {
            "drive.FloatMethod",
            sizeof(FloatMethodObject),
            0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
            slots,
        };
        PyObject* created = PyType_FromSpec(&type_description);
        if (created == nullptr) {
            throw py::error_already_set();
        }
        return reinterpret_cast<PyTypeObject*>(created);  // lives as long as the process
    }();
    return type;
}

}  // namespace

void installFloatMethod(py::handle cls, const char* name, const char* arg_name, FloatMethodBody body) {
    // Reads the class's own dictionary, so an inherited method is not found and raises KeyError,
    // and the stored wrapper is obtained unbound. __dict__ is a mapping proxy rather than a dict,
    // but the item access used here is the generic one.
    py::object original = py::reinterpret_borrow<py::dict>(cls.attr("__dict__"))[name];
    py::handle function = py::detail::get_function(original);
    const py::detail::function_record* record = nullptr;
    if (function && PyCFunction_Check(function.ptr())) {
        py::handle self = PyCFunction_GET_SELF(function.ptr());
        if (self && py::isinstance<py::capsule>(self)) {
            auto capsule = py::reinterpret_borrow<py::capsule>(self);
            if (py::detail::is_function_record_capsule(capsule)) {
                record = capsule.get_pointer<py::detail::function_record>();
            }
        }
    }
    // A following record would mean overloads, which the direct call would bypass. The count of 2
    // is self plus the argument, and args is filled only if the binding named its argument.
    // Installing twice also ends here, as the entry is then no longer a PyCFunction and record
    // stays null.
    if (record == nullptr || record->next != nullptr || !record->is_method || record->nargs != 2 ||
        record->args.size() != 2 || record->args[1].name == nullptr || std::string(record->args[1].name) != arg_name) {
        throw std::logic_error(std::string("installFloatMethod: ") + name +
                               " is not a pybind11 method with one argument named " + arg_name);
    }

    PyTypeObject* type = floatMethodType();
    // The memory's own fields are not zeroed, so each one must be set before tracking lets the
    // collector traverse them.
    FloatMethodObject* method = PyObject_GC_New(FloatMethodObject, type);
    if (method == nullptr) {
        throw py::error_already_set();
    }
    method->vectorcall = callFloatMethod;
    method->owner = reinterpret_cast<PyTypeObject*>(py::handle(cls).inc_ref().ptr());
    method->original = original.release().ptr();
    method->function = function.inc_ref().ptr();
    method->arg_name = PyUnicode_InternFromString(arg_name);
    method->record = record;
    method->body = body;
    PyObject_GC_Track(method);
    // Takes over the only reference, so a throw below frees the object and everything it holds.
    py::object installed = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
    if (method->arg_name == nullptr) {
        throw py::error_already_set();
    }
    // Setting through the attribute, not the dictionary, also invalidates Python's cached lookups
    // of the old method.
    cls.attr(name) = installed;
}

}  // namespace vorn::bindings
