// tevrind._text: columns of numbers to and from text, for the tevrind command.
//
// A file of readings is mostly numbers, and reading and writing them one
// Python call at a time would cost more than the csv module and the formulas
// together.  These two loops do it in C++ with the same results:
//
//   repr(values)      each double of a float64 buffer as Python's repr() writes
//                     it (the shortest text that reads back as the same double),
//                     as a list of str;
//   parse(rows, index, out)
//                     the str at index of every row of a list as a finite
//                     number into a float64 buffer, correctly rounded as
//                     float() does; False at the first that is not one,
//                     leaving the caller to say why;
//   join(texts, columns, delimiter)
//                     one str of lines: each of texts followed by that row's
//                     cell of each column (a float64 buffer, written as repr()
//                     writes it, or a list of str) between delimiters, and LF;
//   join_lines(block, columns, delimiter, out)
//                     the same in UTF-8 into a bytearray (grown as needed,
//                     never shrunk, so that its memory serves block after
//                     block), the texts being the lines of a bytes block as
//                     they are (without their LF or CR LF); the bytes written.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Room for the longest repr of a double ("-1.2345678901234567e-308" is 24).
constexpr std::size_t repr_size = 32;

std::size_t copy(char* out, const char* text)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

// Python's repr of x: the shortest round-trip digits, in fixed notation (with
// at least one digit after the point) for decimal exponents from -5 to 15, in
// scientific notation with a signed two- or three-digit exponent otherwise.
std::size_t float_repr(double x, char* out)
{
    if (std::isnan(x))
        return copy(out, "nan");
    if (std::isinf(x))
        return copy(out, x < 0 ? "-inf" : "inf");
    char sci[repr_size];
    const auto end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    // sci is [-]d[.ddd]e(+|-)dd[d]
    const char* p = sci;
    char* o = out;
    if (*p == '-')
        *o++ = *p++;
    char digits[20];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.')
        for (++p; *p != 'e'; ++p)
            digits[n++] = *p;
    ++p;
    const bool negative = *p++ == '-';
    int e = 0;
    for (; p < end; ++p)
        e = e * 10 + (*p - '0');
    if (negative)
        e = -e;
    const int point = e + 1;  // digits before the decimal point
    if (point <= -4 || point > 16) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = e < 0 ? '-' : '+';
        int a = e < 0 ? -e : e;
        if (a >= 100) {
            *o++ = static_cast<char>('0' + a / 100);
            a %= 100;
        }
        *o++ = static_cast<char>('0' + a / 10);
        *o++ = static_cast<char>('0' + a % 10);
    } else if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -point; ++i)
            *o++ = '0';
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
    } else if (point >= n) {
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
        for (int i = n; i < point; ++i)
            *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else {
        std::memcpy(o, digits, static_cast<std::size_t>(point));
        o += point;
        *o++ = '.';
        std::memcpy(o, digits + point, static_cast<std::size_t>(n - point));
        o += n - point;
    }
    return static_cast<std::size_t>(o - out);
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A finite number with ASCII blanks around it, as float() reads it.  Anything
// else (non-ASCII text, underscores, nan, inf, out of range) is refused.
bool parse_one(PyObject* cell, double* value)
{
    if (!PyUnicode_Check(cell) || !PyUnicode_IS_ASCII(cell))
        return false;
    const char* p = static_cast<const char*>(PyUnicode_DATA(cell));
    const char* end = p + PyUnicode_GET_LENGTH(cell);
    while (p < end && blank(*p))
        ++p;
    while (end > p && blank(end[-1]))
        --end;
    if (p < end && *p == '+' && ++p < end && (*p == '+' || *p == '-'))
        return false;
    const auto r = std::from_chars(p, end, *value);
    return p < end && r.ec == std::errc() && r.ptr == end && std::isfinite(*value);
}

bool get_doubles(PyObject* object, Py_buffer* view, int flags)
{
    if (PyObject_GetBuffer(object, view, flags | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
        return false;
    const char* f = view->format;
    if (view->ndim != 1 || view->itemsize != sizeof(double) ||
        !(std::strcmp(f, "d") == 0 || std::strcmp(f, "<d") == 0 || std::strcmp(f, "=d") == 0)) {
        PyBuffer_Release(view);
        PyErr_SetString(PyExc_TypeError, "expected a one-dimensional contiguous float64 buffer");
        return false;
    }
    return true;
}

PyObject* repr(PyObject*, PyObject* values)
{
    Py_buffer view;
    if (!get_doubles(values, &view, PyBUF_SIMPLE))
        return nullptr;
    const Py_ssize_t n = view.len / static_cast<Py_ssize_t>(sizeof(double));
    const double* x = static_cast<const double*>(view.buf);
    PyObject* list = PyList_New(n);
    for (Py_ssize_t i = 0; list != nullptr && i < n; ++i) {
        char text[repr_size];
        const std::size_t length = float_repr(x[i], text);
        PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
        if (s == nullptr) {
            Py_CLEAR(list);
            break;
        }
        std::memcpy(PyUnicode_DATA(s), text, length);
        PyList_SET_ITEM(list, i, s);
    }
    PyBuffer_Release(&view);
    return list;
}

PyObject* parse(PyObject*, PyObject* args)
{
    PyObject* rows;
    Py_ssize_t index;
    PyObject* out;
    if (!PyArg_ParseTuple(args, "O!nO:parse", &PyList_Type, &rows, &index, &out))
        return nullptr;
    Py_buffer view;
    if (!get_doubles(out, &view, PyBUF_WRITABLE))
        return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(rows);
    if (view.len != n * static_cast<Py_ssize_t>(sizeof(double))) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_ValueError, "parse: out must hold one double per row");
        return nullptr;
    }
    double* x = static_cast<double*>(view.buf);
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        PyObject* row = PyList_GET_ITEM(rows, i);
        ok = PyList_Check(row) && index >= 0 && index < PyList_GET_SIZE(row) &&
             parse_one(PyList_GET_ITEM(row, index), &x[i]);
    }
    PyBuffer_Release(&view);
    return PyBool_FromLong(ok);
}

// One column of join(): numbers formatted up front, or a list of str.
struct Column {
    PyObject* cells = nullptr;  // a list of str, or null for numbers
    std::vector<char> text;     // the numbers' reprs, repr_size apart
    std::vector<unsigned char> length;
};

PyObject* join(PyObject*, PyObject* args)
{
    PyObject* texts;
    PyObject* columns;
    PyObject* delimiter;
    if (!PyArg_ParseTuple(args, "O!O!U:join", &PyList_Type, &texts, &PyList_Type, &columns,
                          &delimiter))
        return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(texts);
    const Py_ssize_t m = PyList_GET_SIZE(columns);
    const Py_ssize_t d = PyUnicode_GET_LENGTH(delimiter);
    Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(delimiter);
    Py_ssize_t total = n * (m > 0 ? (m - 1) * d + 1 : 1);
    auto count = [&](PyObject* s) -> bool {
        if (!PyUnicode_Check(s)) {
            PyErr_SetString(PyExc_TypeError, "join: expected str");
            return false;
        }
        total += PyUnicode_GET_LENGTH(s);
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(s));
        return true;
    };
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!count(PyList_GET_ITEM(texts, i)))
            return nullptr;

    std::vector<Column> cols(static_cast<std::size_t>(m));
    for (Py_ssize_t k = 0; k < m; ++k) {
        Column& c = cols[static_cast<std::size_t>(k)];
        PyObject* column = PyList_GET_ITEM(columns, k);
        if (PyList_Check(column)) {
            if (PyList_GET_SIZE(column) != n) {
                PyErr_SetString(PyExc_ValueError, "join: a column of another length");
                return nullptr;
            }
            c.cells = column;
            for (Py_ssize_t i = 0; i < n; ++i)
                if (!count(PyList_GET_ITEM(column, i)))
                    return nullptr;
            continue;
        }
        Py_buffer view;
        if (!get_doubles(column, &view, PyBUF_SIMPLE))
            return nullptr;
        if (view.len != n * static_cast<Py_ssize_t>(sizeof(double))) {
            PyBuffer_Release(&view);
            PyErr_SetString(PyExc_ValueError, "join: a column of another length");
            return nullptr;
        }
        const double* x = static_cast<const double*>(view.buf);
        c.text.resize(static_cast<std::size_t>(n) * repr_size);
        c.length.resize(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            const std::size_t j = static_cast<std::size_t>(i);
            c.length[j] = static_cast<unsigned char>(float_repr(x[i], &c.text[j * repr_size]));
            total += c.length[j];
        }
        PyBuffer_Release(&view);
    }

    PyObject* result = PyUnicode_New(total, widest);
    if (result == nullptr)
        return nullptr;
    const int kind = PyUnicode_KIND(result);
    void* data = PyUnicode_DATA(result);
    Py_ssize_t at = 0;
    auto put = [&](PyObject* s) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
        PyUnicode_CopyCharacters(result, at, s, 0, length);
        at += length;
    };
    for (Py_ssize_t i = 0; i < n; ++i) {
        put(PyList_GET_ITEM(texts, i));
        for (Py_ssize_t k = 0; k < m; ++k) {
            if (k > 0)
                put(delimiter);
            const Column& c = cols[static_cast<std::size_t>(k)];
            if (c.cells != nullptr) {
                put(PyList_GET_ITEM(c.cells, i));
                continue;
            }
            const std::size_t j = static_cast<std::size_t>(i);
            const char* text = &c.text[j * repr_size];
            for (std::size_t q = 0; q < c.length[j]; ++q)
                PyUnicode_WRITE(kind, data, at++, static_cast<Py_UCS4>(text[q]));
        }
        PyUnicode_WRITE(kind, data, at++, '\n');
    }
    return result;
}

// The lines of a block: each ends at LF (a CR before it is left out) or at
// the end of the block.
struct Lines {
    const char* p;
    const char* end;

    bool next(const char*& start, std::size_t& length)
    {
        if (p >= end)
            return false;
        start = p;
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
        p = lf != nullptr ? stop + 1 : end;
        if (lf != nullptr && stop > start && stop[-1] == '\r')
            --stop;
        length = static_cast<std::size_t>(stop - start);
        return true;
    }
};

// The UTF-8 text of a str (null, with an exception set, for anything else).
const char* utf8(PyObject* s, Py_ssize_t* size)
{
    if (!PyUnicode_Check(s)) {
        PyErr_SetString(PyExc_TypeError, "join_lines: expected str");
        return nullptr;
    }
    if (PyUnicode_IS_COMPACT_ASCII(s)) {
        *size = PyUnicode_GET_LENGTH(s);
        return static_cast<const char*>(PyUnicode_DATA(s));
    }
    return PyUnicode_AsUTF8AndSize(s, size);
}

PyObject* join_lines(PyObject*, PyObject* args)
{
    Py_buffer block;
    PyObject* columns;
    const char* delimiter;
    Py_ssize_t d;
    PyObject* result;
    if (!PyArg_ParseTuple(args, "y*O!s#O!:join_lines", &block, &PyList_Type, &columns, &delimiter,
                          &d, &PyByteArray_Type, &result))
        return nullptr;
    const char* begin = static_cast<const char*>(block.buf);
    std::vector<std::pair<const char*, std::size_t>> rows;
    Lines lines{begin, begin + block.len};
    const char* start;
    std::size_t length;
    while (lines.next(start, length))
        rows.emplace_back(start, length);
    const Py_ssize_t n = static_cast<Py_ssize_t>(rows.size());
    const Py_ssize_t m = PyList_GET_SIZE(columns);
    // The most the lines can take: a number is at most repr_size characters.
    Py_ssize_t most = block.len + n * (m * (d + static_cast<Py_ssize_t>(repr_size)) + 1);
    std::vector<Py_buffer> views;
    auto release = [&] {
        for (Py_buffer& view : views)
            PyBuffer_Release(&view);
        PyBuffer_Release(&block);
    };
    std::vector<const double*> numbers(static_cast<std::size_t>(m), nullptr);
    for (Py_ssize_t k = 0; k < m; ++k) {
        PyObject* column = PyList_GET_ITEM(columns, k);
        bool fits;
        if (PyList_Check(column)) {
            fits = PyList_GET_SIZE(column) == n;
            for (Py_ssize_t i = 0; fits && i < n; ++i) {
                Py_ssize_t size;
                if (utf8(PyList_GET_ITEM(column, i), &size) == nullptr) {
                    release();
                    return nullptr;
                }
                most += size;
            }
        } else {
            Py_buffer view;
            if (!get_doubles(column, &view, PyBUF_SIMPLE)) {
                release();
                return nullptr;
            }
            views.push_back(view);
            numbers[static_cast<std::size_t>(k)] = static_cast<const double*>(view.buf);
            fits = view.len == n * static_cast<Py_ssize_t>(sizeof(double));
        }
        if (!fits) {
            release();
            PyErr_SetString(PyExc_ValueError, "join_lines: a column of another length");
            return nullptr;
        }
    }
    if (PyByteArray_GET_SIZE(result) < most && PyByteArray_Resize(result, most) != 0) {
        release();
        return nullptr;
    }
    char* const out = PyByteArray_AS_STRING(result);
    char* o = out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto& row = rows[static_cast<std::size_t>(i)];
        std::memcpy(o, row.first, row.second);
        o += row.second;
        for (Py_ssize_t k = 0; k < m; ++k) {
            std::memcpy(o, delimiter, static_cast<std::size_t>(d));
            o += d;
            if (const double* x = numbers[static_cast<std::size_t>(k)]) {
                o += float_repr(x[i], o);
                continue;
            }
            Py_ssize_t size;
            const char* text = utf8(PyList_GET_ITEM(PyList_GET_ITEM(columns, k), i), &size);
            std::memcpy(o, text, static_cast<std::size_t>(size));
            o += size;
        }
        *o++ = '\n';
    }
    release();
    return PyLong_FromSsize_t(o - out);
}

PyMethodDef methods[] = {
    {"repr", repr, METH_O,
     "repr(values) -> list[str]: each double of a float64 buffer as repr() writes it."},
    {"parse", parse, METH_VARARGS,
     "parse(rows, index, out) -> bool: the finite numbers at index of a list of rows into a "
     "float64 buffer; False at the first that is not one."},
    {"join", join, METH_VARARGS,
     "join(texts, columns, delimiter) -> str: each text, its row's cells of the columns "
     "(float64 buffers or lists of str) between delimiters, and LF."},
    {"join_lines", join_lines, METH_VARARGS,
     "join_lines(block, columns, delimiter, out) -> int: each line of a bytes block (without "
     "its LF or CR LF), its row's cells of the columns between delimiters, and LF, in UTF-8 "
     "into the bytearray out (grown as needed); the bytes written."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "_text",
    "Columns of numbers to and from text, for the tevrind command.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__text(void)
{
    return PyModule_Create(&module);
}
