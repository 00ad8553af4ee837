// The compiled part of the Python package tirvokal: the library's surface
// (tirvokal/tirvokal.h) for Python. The interpreter's lock is released while
// the engine works; a failure is raised as the Python error it stands for:
// OSError with errno and file name (and the step that met it, as the
// attribute tirvokal_stage), ValueError for a job that cannot be made,
// MemoryError.
#include "tirvokal/tirvokal.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace {

// Turns Python values into the engine's arguments, runs the engine, and turns its answer into
// bytes, tuples or a raised exception. The engine answers with a variant that holds either the
// value or a Failure, which take or raise_failure unpacks. The rewriting functions convert their
// arguments first, give up the interpreter's lock just for the engine call, and touch Python
// objects again once they hold it. make_job serves both the constructor and unpickling, so both
// apply the same checks.
const char* stage_name(tirvokal::Stage stage) {
    switch (stage) {
    case tirvokal::Stage::job:
        return "job";
    case tirvokal::Stage::open_input:
        return "open_input";
    case tirvokal::Stage::read_input:
        return "read_input";
    case tirvokal::Stage::write_output:
        break;
    }
    // A value outside the four enumerators also ends here, so every path returns a string.
    return "write_output";
}

// The inverse of stage_name: it compares the name with each stage's own spelling, so the spellings
// are kept in one place. A new stage must also be added to this list, or its name is refused.
tirvokal::Stage stage_named(std::string_view name) {
    for (const auto stage : {tirvokal::Stage::job, tirvokal::Stage::open_input, tirvokal::Stage::read_input,
                             tirvokal::Stage::write_output}) {
        if (name == stage_name(stage)) {
            return stage;
        }
    }
    throw py::value_error("tirvokal_stage is none of job, open_input, read_input, write_output");
}

// Raises the failure: `filename` is the path as the caller gave it.
[[noreturn]] void raise_failure(const tirvokal::Failure& failure, const py::object& filename) {
    // Tested before the stage, so that running out of memory becomes MemoryError wherever it
    // happened; pybind11 translates std::bad_alloc into it.
    if (failure.error == ENOMEM) {
        throw std::bad_alloc();
    }
    if (failure.stage == tirvokal::Stage::job) {
        // A negative text means that no particular text is to blame, so the errno's own message is
        // used and no attributes are set.
        if (failure.text < 0) {
            throw py::value_error(std::string("the job cannot be made: ") + std::strerror(failure.error));
        }
        // A text that a UTF-16 input needs as UTF-8: the program's line, and
        // which text it is.
        tirvokal::Result<std::string> line = tirvokal::failure_line(failure, {});
        std::string message = std::holds_alternative<std::string>(line) ? std::get<std::string>(line) : "";
        // Cuts the last two characters: a line of 40 becomes 38. The size is unsigned, so for a
        // line shorter than two the subtraction would wrap around; such a line, or a failure_line
        // that failed itself, gives an empty message.
        message.resize(message.size() >= 2 ? message.size() - 2 : 0);
        // The exception is built as an object, not thrown as py::value_error, so that attributes
        // can be set on it before it is raised. PyExc_ValueError is a global that this code does
        // not own, hence the borrow.
        py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(message);
        error.attr("tirvokal_stage") = "job";
        error.attr("tirvokal_text") = failure.text;
        PyErr_SetObject(PyExc_ValueError, error.ptr());
        throw py::error_already_set();
    }
    // OSError(errno, text, name) is the subclass the errno names
    // (FileNotFoundError, PermissionError...).
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        failure.error, std::strerror(failure.error), filename);
    error.attr("tirvokal_stage") = stage_name(failure.stage);
    // The type is read from the built object because the constructor may have chosen a subclass.
    // The error must be set before the throw, since error_already_set picks up the pending Python
    // error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Moves the value out of the result, which is spent afterwards, or raises its failure. The caller
// must hold the interpreter's lock, because raising creates Python objects.
template <class T> T take(tirvokal::Result<T>&& result, const py::object& filename) {
    if (const auto* failure = std::get_if<tirvokal::Failure>(&result)) {
        raise_failure(*failure, filename);
    }
    return std::get<T>(std::move(result));
}

// A text of the job: bytes as they are, a str as UTF-8.
std::string text_of(const py::handle& value, const char* name) {
    if (py::isinstance<py::bytes>(value)) {
        return value.cast<std::string>();
    }
    if (py::isinstance<py::str>(value)) {
        Py_ssize_t size = 0;
        // The buffer belongs to the str object, so it is copied before returning. The explicit
        // size keeps NUL characters inside the text.
        const char* bytes = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (bytes == nullptr) {
            throw py::error_already_set(); // a lone surrogate: UnicodeEncodeError
        }
        return std::string(bytes, static_cast<std::size_t>(size));
    }
    if (py::isinstance<py::bytearray>(value) || py::isinstance<py::memoryview>(value)) {
        return py::bytes(py::reinterpret_borrow<py::object>(value)).cast<std::string>();
    }
    throw py::type_error(std::string(name) + " must be bytes or str");
}

// A path as the system takes it: os.fsencode of str, bytes or a path-like.
std::string path_of(const py::object& path) {
    // Uses the file system encoding and its error handler, not plain UTF-8 as text_of does. This
    // calls into Python, so it must run before the lock is released.
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// counters_from reads the numbers back by position, so the order in both functions must change
// together.
py::tuple counters_tuple(const tirvokal::Counters& c) {
    return py::make_tuple(c.lines_total, c.lines_found, c.found_count, c.lines_limit, c.after_count,
                          c.before_count);
}

tirvokal::Counters counters_from(const py::handle& value) {
    const auto fields = value.cast<std::vector<std::int64_t>>();
    // Checked before the indexing below, which has no bounds check of its own.
    if (fields.size() != 6) {
        throw py::value_error("counters are six numbers");
    }
    return tirvokal::Counters{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

tirvokal::Job make_job(const py::handle& search, const py::handle& find, const py::handle& before,
                       const py::handle& after) {
    // A braced list is evaluated from left to right, so with several bad arguments the first one
    // is the one reported.
    const std::string texts[] = {text_of(search, "search"), text_of(find, "find"), text_of(before, "before"),
                                 text_of(after, "after")};
    tirvokal::Result<tirvokal::Job> made = tirvokal::make_job(texts[0], texts[1], texts[2], texts[3]);
    return take(std::move(made), py::none());
}

// Starts from the engine's defaults and replaces just the thread count.
tirvokal::Options options_of(std::size_t threads) {
    tirvokal::Options options;
    options.threads = threads;
    return options;
}

} // namespace

PYBIND11_MODULE(_engine, module) {
    module.doc() = "The compiled engine of the package tirvokal; use the package itself.";
    module.attr("ENOMEM") = ENOMEM;
    module.attr("VERSION") =
        std::to_string(tirvokal::version_major) + "." + std::to_string(tirvokal::version_minor);

    // Registered ahead of the functions below, so that their generated signatures can show the
    // Python name Job.
    py::class_<tirvokal::Job>(module, "Job", R"(The run's plan, made once from the four texts.

Job(search, find, before, after): each text is bytes, or str taken as
UTF-8; any bytes, each may be empty. Every occurrence of `search` in a line
becomes `before` where it begins at or before the line's first `find`, and
`after` otherwise. ValueError for a job that cannot be made (a `find` of
2 GiB or more). A job is constant and may be shared by threads; it pickles
as its four texts.)")
        .def(py::init(&make_job), py::arg("search"), py::arg("find"), py::arg("before"), py::arg("after"))
        .def_property_readonly(
            "search", [](const tirvokal::Job& job) { return py::bytes(std::string(job.search())); },
            "The search string, as bytes.")
        .def_property_readonly(
            "find", [](const tirvokal::Job& job) { return py::bytes(std::string(job.find())); },
            "The decision string, as bytes.")
        .def_property_readonly(
            "before", [](const tirvokal::Job& job) { return py::bytes(std::string(job.before())); },
            "The replacement up to the first `find`, as bytes.")
        .def_property_readonly(
            "after", [](const tirvokal::Job& job) { return py::bytes(std::string(job.after())); },
            "The replacement behind it, as bytes.")
        // A job travels (to a cluster's workers, say) as its four texts and
        // is made anew where it lands.
        .def(py::pickle(
            [](const tirvokal::Job& job) {
                // The state is bytes, which text_of takes unchanged, so any content survives the
                // round trip. The order must match the unpacking below.
                return py::make_tuple(
                    py::bytes(std::string(job.search())), py::bytes(std::string(job.find())),
                    py::bytes(std::string(job.before())), py::bytes(std::string(job.after())));
            },
            [](const py::tuple& texts) {
                if (texts.size() != 4) {
                    throw py::value_error("a job's state is its four texts");
                }
                return make_job(texts[0], texts[1], texts[2], texts[3]);
            }))
        .def("__repr__", [](const tirvokal::Job& job) {
            // The texts print as bytes literals, so a job made from the str 'a' shows b'a'.
            return py::str("tirvokal.Job({!r}, {!r}, {!r}, {!r})")
                .format(py::bytes(std::string(job.search())), py::bytes(std::string(job.find())),
                        py::bytes(std::string(job.before())), py::bytes(std::string(job.after())));
        });

    module.def(
        "rewrite_file",
        [](const tirvokal::Job& job, const py::object& path, const py::object& output, std::size_t threads) {
            // Both paths are converted while the lock is still held, and the strings outlive the
            // engine call that uses them.
            const std::string input_path = path_of(path);
            const std::string output_path = path_of(output);
            // The lambda limits the release to the engine call: its guard is destroyed on return,
            // or when an exception leaves, so the lock is held again before a failure is raised or
            // a tuple is built.
            tirvokal::Result<tirvokal::Counters> result = [&] {
                const py::gil_scoped_release released;
                return tirvokal::rewrite_file(job, input_path, output_path, options_of(threads));
            }();
            if (const auto* failure = std::get_if<tirvokal::Failure>(&result)) {
                // The error names the file that the failing stage was working on, as the caller's
                // own object and not the encoded path.
                raise_failure(*failure, failure->stage == tirvokal::Stage::write_output ? output : path);
            }
            return counters_tuple(std::get<tirvokal::Counters>(result));
        },
        py::arg("job"), py::arg("path"), py::arg("output"), py::kw_only(), py::arg("threads") = 0,
        "The six counters as a tuple; tirvokal.rewrite_file is the documented call.");

    module.def(
        "rewrite_range",
        [](const tirvokal::Job& job, const py::object& path, std::int64_t begin, std::int64_t end,
           std::int64_t size, const py::object& output, std::size_t threads) {
            const std::string input_path = path_of(path);
            const std::string output_path = path_of(output);
            // An empty range with begin equal to end passes, while begin 5 with end 3 is refused.
            // The end is not compared with the size here.
            if (begin < 0 || end < begin || size < 0) {
                throw py::value_error("a range needs 0 <= begin <= end and size >= 0");
            }
            tirvokal::Result<tirvokal::RangeResult> result = [&] {
                const py::gil_scoped_release released;
                return tirvokal::rewrite_range(job, input_path, tirvokal::Range{begin, end, size},
                                               output_path, options_of(threads));
            }();
            if (const auto* failure = std::get_if<tirvokal::Failure>(&result)) {
                raise_failure(*failure, failure->stage == tirvokal::Stage::write_output ? output : path);
            }
            const auto& done = std::get<tirvokal::RangeResult>(result);
            // The counters stay a nested tuple, so the result has two items and not seven.
            return py::make_tuple(counters_tuple(done.counters), done.ended);
        },
        py::arg("job"), py::arg("path"), py::arg("begin"), py::arg("end"), py::arg("size"), py::arg("output"),
        py::kw_only(), py::arg("threads") = 0,
        "The counters as a tuple and whether the input ended; tirvokal.rewrite_range is the documented "
        "call.");

    module.def(
        "rewrite_bytes",
        [](const tirvokal::Job& job, const py::buffer& data) {
            // The buffer stays exported until info is destroyed at the end of the call, so its
            // memory remains in place while the lock is released.
            const py::buffer_info info = data.request();
            // The items must lie next to each other in one dimension: a memoryview of bytes sliced
            // with [::2] has stride 2 for item size 1 and is refused. A buffer of two or more
            // dimensions is refused even when contiguous.
            if (info.ndim > 1 || (info.ndim == 1 && info.strides[0] != info.itemsize)) {
                throw py::type_error("data must be contiguous bytes");
            }
            // A view without a copy, with its length in bytes: three items of four bytes give 12.
            const std::string_view bytes(static_cast<const char*>(info.ptr),
                                         static_cast<std::size_t>(info.size * info.itemsize));
            tirvokal::Result<tirvokal::Rewritten> result = [&] {
                const py::gil_scoped_release released;
                return tirvokal::rewrite_bytes(job, bytes);
            }();
            // Picked out before take, which would raise the failure by its stage and without the
            // hint to use a file.
            if (const auto* failure = std::get_if<tirvokal::Failure>(&result);
                failure != nullptr && failure->error == ENOTSUP) {
                throw py::value_error(
                    "UTF-16 data (a byte-order mark first) is rewritten from a file: rewrite_file");
            }
            tirvokal::Rewritten done = take(std::move(result), py::none());
            return py::make_tuple(py::bytes(done.bytes), counters_tuple(done.counters));
        },
        py::arg("job"), py::arg("data"),
        "The bytes and the counters as a tuple; tirvokal.rewrite_bytes is the documented call.");

    module.def(
        "command",
        [](const std::vector<std::string>& arguments) {
            // The views point into the strings of arguments, which must stay alive and unchanged
            // during the call.
            const std::vector<std::string_view> views(arguments.begin(), arguments.end());
            tirvokal::Command command = take(tirvokal::command(views), py::none());
            py::object job = py::none();
            py::object file = py::none();
            py::object status = py::none();
            // Either the status is filled or the file and the job are; the other side stays None.
            if (command.status) {
                status = py::int_(*command.status);
            } else {
                file = py::bytes(command.file);
                // A job that cannot be made raises here, so the caller then gets no tuple and no
                // opening text.
                job = py::cast(
                    take(tirvokal::make_job(command.search, command.find, command.before, command.after),
                         py::none()));
            }
            return py::make_tuple(py::bytes(command.opening), status, file, job);
        },
        py::arg("arguments"), "(opening, status, file, job); tirvokal.command is the documented call.");

    module.def(
        "summary",
        [](const py::handle& counters) {
            // Anything but six counters raises ValueError before the engine is called.
            return py::bytes(take(tirvokal::summary(counters_from(counters)), py::none()));
        },
        py::arg("counters"), "The six summary lines; tirvokal.summary is the documented call.");

    module.def(
        "failure_line",
        [](int error, const std::string& stage, const std::string& file, int text) {
            // An unknown stage name raises ValueError first. The default text of -1 is the
            // negative value that raise_failure also reads as no particular text.
            const tirvokal::Failure failure{stage_named(stage), error, text};
            return py::bytes(take(tirvokal::failure_line(failure, file), py::none()));
        },
        py::arg("error"), py::arg("stage"), py::arg("file"), py::arg("text") = -1,
        "The program's line for a failure; tirvokal.failure_line is the documented call.");
}
