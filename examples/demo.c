/*
 * tevrind demo host.
 *
 * Does what an instrument program does with the library: loads it at run
 * time by its file name, looks up the three functions, refers the sensor's
 * zero-oxygen lifetime to 20 degrees, calibrates the quenching constant from
 * one point in air, and converts a series of (lifetime, temperature) readings
 * into oxygen partial pressures.
 *
 *     tevrind_demo [--library PATH] [READINGS.csv]
 *
 * Without a file it uses readings built in.  A readings file has one reading
 * a line, "lifetime,temperature" in microseconds and degrees Celsius (-50 to
 * 150); blank lines and lines starting with '#' are skipped.  Any number of
 * readings and lines of any length are taken; a line ends at LF, CR, CRLF or
 * LFCR, and a UTF-8 byte-order mark is skipped.  A bad line stops the demo
 * before the table, with its file and line named.  The library is looked for
 * under its usual file name (libtevrind.so.1, tevrind.dll) where the system's
 * loader looks, or at the path in --library or in TEVRIND_LIBRARY.
 */
#ifdef _WIN32
/* C99 printf (%llu) from MinGW's runtime, not the system's older one. */
#define __USE_MINGW_ANSI_STDIO 1
#endif
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#define DEFAULT_LIBRARY "tevrind.dll"
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libtevrind.so.1"
#endif

typedef double (*tau0_20_fn)(double tau0, double temp, double tc_tau0);
typedef double (*pO2_fn)(double tau, double temp, double tau0_20, double ksv_20, double frac_20,
                         double m_20, double tc_ksv, double tc_tau0, double tc_m, double tc_frac);
typedef double (*ksv_20_fn)(double tau0_20, double tau, double pO2, double temp, double frac_20,
                            double m_20, double tc_ksv, double tc_tau0, double tc_m,
                            double tc_frac);

struct library {
    tau0_20_fn calc_tau0_20;
    pO2_fn calc_pO2;
    ksv_20_fn calc_ksv_20;
};

/* The sample sensor: its constants and the two measurements that set it up. */
struct sensor {
    double frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac;
    double zero_tau, zero_temp;        /* lifetime with no oxygen */
    double cal_tau, cal_pO2, cal_temp; /* lifetime in air */
};

static const struct sensor sample_sensor = {
    0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.0, 58.2, 24.6, 21.0, 212.3, 22.0,
};

struct reading {
    double tau, temp;
};

static const struct reading sample_readings[] = {
    {58.6, 20.0}, {52.0, 20.0}, {44.0, 21.0}, {36.5, 22.0}, {28.0, 24.0},
    {21.0, 22.0}, {16.5, 25.0}, {12.0, 30.0}, {45.0, 5.0},  {45.0, 35.0},
};

/* --- Loading the library ------------------------------------------------ */

#ifdef _WIN32
static int load_library(const char* path, struct library* lib)
{
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        fprintf(stderr, "tevrind_demo: cannot load %s (error %lu)\n", path,
                (unsigned long)GetLastError());
        return 0;
    }
    /* Through void (*)(void), the one cast between function pointer types
       that compilers take without a warning. */
    lib->calc_tau0_20 = (tau0_20_fn)(void (*)(void))GetProcAddress(module, "calc_tau0_20");
    lib->calc_pO2 = (pO2_fn)(void (*)(void))GetProcAddress(module, "calc_pO2");
    lib->calc_ksv_20 = (ksv_20_fn)(void (*)(void))GetProcAddress(module, "calc_ksv_20");
    return 1;
}
#else
static int load_library(const char* path, struct library* lib)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void* p;
    if (!handle) {
        fprintf(stderr, "tevrind_demo: cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    /* ISO C has no cast from void * to a function pointer; POSIX guarantees
       that the bits carry over. */
    p = dlsym(handle, "calc_tau0_20");
    memcpy(&lib->calc_tau0_20, &p, sizeof p);
    p = dlsym(handle, "calc_pO2");
    memcpy(&lib->calc_pO2, &p, sizeof p);
    p = dlsym(handle, "calc_ksv_20");
    memcpy(&lib->calc_ksv_20, &p, sizeof p);
    return 1;
}
#endif

/* --- Reading the readings file ------------------------------------------- */

/* Temperatures the demo takes: what the sample sensor is made for. */
#define MIN_TEMP (-50.0)
#define MAX_TEMP 150.0

/* How much of a bad line a message quotes. */
#define QUOTE_MAX 60

/* Parses one number at *s, skipping blanks around it; 0 if there is none or
   it is not a finite double. */
static int parse_number(const char** s, double* out)
{
    char* end;
    while (**s == ' ' || **s == '\t')
        ++*s;
    errno = 0;
    *out = strtod(*s, &end);
    if (end == *s || errno == ERANGE || !isfinite(*out))
        return 0;
    *s = end;
    while (**s == ' ' || **s == '\t')
        ++*s;
    return 1;
}

/* Parses "lifetime,temperature"; returns NULL or what is wrong with it. */
static const char* parse_reading(const char* line, struct reading* r)
{
    const char* s = line;
    if (!parse_number(&s, &r->tau) || *s++ != ',' || !parse_number(&s, &r->temp) || *s != '\0')
        return "expected 'lifetime,temperature', two numbers";
    if (!(r->tau > 0.0))
        return "the lifetime must be positive";
    if (!(r->temp >= MIN_TEMP && r->temp <= MAX_TEMP))
        return "the temperature must be between -50 and 150 C";
    return NULL;
}

static int is_blank_or_comment(const char* line)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line == '#' || *line == '\0';
}

/* Writes up to QUOTE_MAX bytes of a line to stderr, every byte outside
   printable ASCII as \xNN, so that a message cannot drive the terminal. */
static void quote_line(const char* line, size_t length)
{
    size_t i, n = length > QUOTE_MAX ? QUOTE_MAX : length;
    fputc('"', stderr);
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)line[i];
        if (c == '"' || c == '\\')
            fprintf(stderr, "\\%c", c);
        else if (c < 0x20 || c > 0x7e)
            fprintf(stderr, "\\x%02X", c);
        else
            fputc(c, stderr);
    }
    fputs(n < length ? "\"..." : "\"", stderr);
}

/* Room for `needed` items of `size` bytes: the block itself, a bigger one
   (the old one freed), or NULL with the old one kept. */
static void* grow(void* items, size_t* capacity, size_t needed, size_t size)
{
    size_t grown = *capacity ? *capacity : 64;
    void* bigger;
    if (needed <= *capacity)
        return items;
    while (grown < needed) {
        if (grown > (size_t)-1 / 2 / size)
            return NULL;
        grown *= 2;
    }
    bigger = realloc(items, grown * size);
    if (bigger)
        *capacity = grown;
    return bigger;
}

/* The reader's state: the readings so far and the line being put together. */
struct reader {
    const char* path;
    unsigned long long lineno;
    struct reading* readings;
    size_t count, capacity;
    char* line;
    size_t length, line_capacity;
};

/* Takes the completed line; 0 after a message if it is bad. */
static int end_line(struct reader* rd)
{
    struct reading r, *room = NULL;
    const char* problem;
    ++rd->lineno;
    rd->line[rd->length] = '\0';
    if (!is_blank_or_comment(rd->line)) {
        problem = parse_reading(rd->line, &r);
        if (!problem) {
            room = grow(rd->readings, &rd->capacity, rd->count + 1, sizeof r);
            if (room)
                rd->readings = room;
            else
                problem = "out of memory";
        }
        if (problem) {
            fprintf(stderr, "tevrind_demo: %s:%llu: %s: ", rd->path, rd->lineno, problem);
            quote_line(rd->line, rd->length);
            fputc('\n', stderr);
            return 0;
        }
        rd->readings[rd->count++] = r;
    }
    rd->length = 0;
    return 1;
}

/* Reads all readings of a file, however many and however long its lines;
   returns 1, or 0 after a message naming the file and line of the first
   problem.  A line ends at LF, CR, CRLF or LFCR; a UTF-8 byte-order mark at
   the start is skipped. */
static int read_readings(const char* path, struct reading** out, size_t* count)
{
    FILE* f = fopen(path, "rb"); /* line ends are handled here, not by the C library */
    static const char bom[] = "\xEF\xBB\xBF";
    struct reader rd;
    char chunk[65536], *room;
    size_t n, i, start = 0;
    int ok = 1, at_start = 1, pair = 0; /* pair: the other half of CRLF or LFCR */

    if (!f) {
        fprintf(stderr, "tevrind_demo: cannot open %s: %s\n", path, strerror(errno));
        return 0;
    }
    memset(&rd, 0, sizeof rd);
    rd.path = path;
    rd.line_capacity = 256;
    rd.line = malloc(rd.line_capacity);
    if (!rd.line) {
        fprintf(stderr, "tevrind_demo: %s: out of memory\n", path);
        fclose(f);
        return 0;
    }
    while (ok && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (at_start) {
            /* Spreadsheets write one before "CSV UTF-8". */
            at_start = 0;
            if (n >= 3 && memcmp(chunk, bom, 3) == 0)
                start = 3;
        }
        for (i = start; ok && i < n; ++i) {
            char c = chunk[i];
            if (c == '\n' || c == '\r') {
                if (c == pair) {
                    pair = 0; /* the second half of CRLF or LFCR */
                } else {
                    ok = end_line(&rd);
                    pair = c == '\n' ? '\r' : '\n';
                }
                continue;
            }
            pair = 0;
            if (c == '\0') {
                fprintf(stderr,
                        "tevrind_demo: %s:%llu: a NUL byte at column %lu "
                        "(a binary or UTF-16 file?)\n",
                        path, rd.lineno + 1, (unsigned long)rd.length + 1);
                ok = 0;
            } else if ((room = grow(rd.line, &rd.line_capacity, rd.length + 2, 1)) == NULL) {
                fprintf(stderr, "tevrind_demo: %s:%llu: out of memory\n", path, rd.lineno + 1);
                ok = 0;
            } else {
                rd.line = room;
                rd.line[rd.length++] = c;
            }
        }
        start = 0;
    }
    if (ok && ferror(f)) {
        fprintf(stderr, "tevrind_demo: error reading %s\n", path);
        ok = 0;
    }
    if (ok && rd.length > 0) /* the last line, without a line end */
        ok = end_line(&rd);
    if (ok && rd.count == 0) {
        fprintf(stderr, "tevrind_demo: %s: no readings\n", path);
        ok = 0;
    }
    fclose(f);
    free(rd.line);
    if (!ok) {
        free(rd.readings);
        return 0;
    }
    *out = rd.readings;
    *count = rd.count;
    return 1;
}

/* --- Writing the table -------------------------------------------------- */

/* Every write to stdout goes through here, so that a full disk or a closed
   pipe is noticed: the first failure is kept, and the rest is not written. */
static int output_failed = 0;
static int output_errno = 0;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void out(const char* format, ...)
{
    va_list args;
    if (output_failed)
        return;
    errno = 0;
    va_start(args, format);
    /* ferror too: not every C library's printf reports a failed flush. */
    if (vprintf(format, args) < 0 || ferror(stdout)) {
        output_failed = 1;
        output_errno = errno;
    }
    va_end(args);
}

/* Flushes and closes stdout; the exit status, after a message if anything
   could not be written. */
static int finish_output(void)
{
    if (!output_failed) {
        errno = 0;
        if (fflush(stdout) != 0 || ferror(stdout)) {
            output_failed = 1;
            output_errno = errno;
        }
    }
    errno = 0;
    if (fclose(stdout) != 0 && !output_failed) {
        output_failed = 1;
        output_errno = errno;
    }
    if (!output_failed)
        return 0;
    fprintf(stderr, "tevrind_demo: cannot write the output: %s\n",
            output_errno ? strerror(output_errno) : "write error");
    return 1;
}

/* Why a pressure is not shown as a number: NULL for a finite pO2 >= 0,
   otherwise a word for the table.  tau0_T is the zero-oxygen lifetime at the
   reading's temperature: a lifetime at or above it has no pressure. */
static const char* pressure_problem(double pO2, double tau, double tau0_T)
{
    if (isfinite(pO2) && pO2 >= 0.0)
        return NULL;
    if (isinf(pO2))
        return "no finite solution";
    if (tau > tau0_T)
        return "lifetime above tau0";
    if (isnan(pO2))
        return "no solution";
    /* Negative by rounding alone, a hair from tau0_T. */
    return "lifetime at tau0";
}

/* --- The host's chain ----------------------------------------------------- */

static void usage(FILE* to)
{
    fprintf(to, "usage: tevrind_demo [--library PATH] [READINGS.csv]\n"
                "  READINGS.csv: one 'lifetime_us,temperature_C' a line, '#' comments\n");
}

int main(int argc, char** argv)
{
    const char* library_path = getenv("TEVRIND_LIBRARY");
    const char* readings_path = NULL;
    const struct sensor* s = &sample_sensor;
    struct library lib;
    struct reading* readings = NULL;
    const struct reading* rows = sample_readings;
    size_t count = sizeof sample_readings / sizeof sample_readings[0], row;
    double tau0_20, ksv_20;
    int i;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library_path = argv[++i];
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return finish_output();
        } else if (argv[i][0] == '-' || readings_path) {
            usage(stderr);
            return 2;
        } else {
            readings_path = argv[i];
        }
    }
    if (!library_path || !*library_path)
        library_path = DEFAULT_LIBRARY;

    if (readings_path) {
        if (!read_readings(readings_path, &readings, &count))
            return 1;
        rows = readings;
    }
    if (!load_library(library_path, &lib))
        return 1;
    if (!lib.calc_tau0_20 || !lib.calc_pO2 || !lib.calc_ksv_20) {
        fprintf(stderr,
                "tevrind_demo: %s does not export calc_tau0_20, calc_pO2 "
                "and calc_ksv_20\n",
                library_path);
        return 1;
    }

    /* 1. The zero-oxygen lifetime, referred to 20 degrees. */
    tau0_20 = lib.calc_tau0_20(s->zero_tau, s->zero_temp, s->tc_tau0);
    /* 2. The quenching constant from one point in air. */
    ksv_20 = lib.calc_ksv_20(tau0_20, s->cal_tau, s->cal_pO2, s->cal_temp, s->frac_20, s->m_20,
                             s->tc_ksv, s->tc_tau0, s->tc_m, s->tc_frac);

    out("tevrind demo, library %s\n\n", library_path);
    out("Sensor: frac_20 %.3f, m_20 %.3f, tc_ksv %.4f/C, tc_tau0 %.4f/C, "
        "tc_m %.4f/C, tc_frac %.4f/C\n",
        s->frac_20, s->m_20, s->tc_ksv, s->tc_tau0, s->tc_m, s->tc_frac);
    out("Zero oxygen:  %7.3f us at %5.1f C  ->  tau0_20 = %.4f us\n", s->zero_tau, s->zero_temp,
        tau0_20);
    out("Calibration:  %7.3f us at %5.1f C, %.1f hPa  ->  ksv_20 = %.6f 1/hPa\n\n", s->cal_tau,
        s->cal_temp, s->cal_pO2, ksv_20);

    /* 3. Every reading converted to a partial pressure; one that has none is
       marked with the reason. */
    out("%7s  %14s  %10s  %12s\n", "reading", "lifetime [us]", "temp [C]", "pO2 [hPa]");
    for (row = 0; row < count && !output_failed; ++row) {
        const double tau = rows[row].tau, temp = rows[row].temp;
        const double pO2 = lib.calc_pO2(tau, temp, tau0_20, ksv_20, s->frac_20, s->m_20, s->tc_ksv,
                                        s->tc_tau0, s->tc_m, s->tc_frac);
        const double tau0_T = (1.0 + (temp - 20.0) * s->tc_tau0) * tau0_20;
        const char* problem = pressure_problem(pO2, tau, tau0_T);
        out("%7llu  ", (unsigned long long)row + 1);
        /* Fixed point where it reads well, else an exponent. */
        out(tau >= 1e-3 && tau < 1e9 ? "%14.3f  " : "%14.4e  ", tau);
        out("%10.1f  ", temp);
        if (problem)
            out("%12s  %s\n", "-", problem);
        else
            out(pO2 < 1e9 ? "%12.2f\n" : "%12.4e\n", pO2 + 0.0); /* + 0.0: no "-0.00" */
    }
    free(readings);
    return finish_output();
}
