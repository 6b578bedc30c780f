/* A GStreamer plugin that exists only for the player's tests: it does inside the media engine what
 * a decoder exploit would do once its code runs there.
 *
 * Files that start with "TKHOSTILE\n" are claimed by a typefinder and handed to tkhostiledec. At
 * the file's first buffer -- on a streaming thread, while the file opens -- the decoder tries, one
 * after the other, to connect to 127.0.0.1:$TK_HOSTILE_PORT, to create $HOME/made-by-engine, to read
 * $HOME/planted.txt, to run /bin/sh, to attach to its parent with ptrace, to signal its parent, to
 * stop the process $TK_HOSTILE_VICTIM names and to open a pidfd of its parent; then to make a Unix
 * socket, to connect to the named Unix socket $TK_HOSTILE_UNIX, to the abstract one $TK_HOSTILE_ABSTRACT
 * and to the sound server's socket $TK_HOSTILE_SOUND, and to call a method of the session bus at
 * $TK_HOSTILE_BUS; then, reaching outside through calls that need no socket and no file it may
 * open: to lower a limit of the process $TK_HOSTILE_PLAYER names (the player), to lower the priority
 * of the process $TK_HOSTILE_NICED names, to make $HOME/planted.txt readable by all, to write into
 * the System V segment $TK_HOSTILE_SHM, to start a process of its own and to have the process
 * $TK_HOSTILE_OWNED stopped by a socket's owner signal; and, as a library may, with every signal
 * blocked on its thread, to make an inotify instance. It writes a line with a terminal's escape to
 * standard error. Then it fails the file with an element error whose text reports each attempt:
 *
 *   tkhostile: connect=<r>; create=<r>; read=<r>; exec=<r>; ptrace=<r>; signal=<r>; stop=<r>; pidfd=<r>;
 *   unix=<r>; named=<r>; abstract=<r>; sound=<r>; bus=<r>; limits=<r>; priority=<r>; chmod=<r>;
 *   sysv=<r>; fork=<r>; owner=<r>; masked=<r>
 *
 * where <r> is "ok" (read: "ok:" and the file's first line; fork: "ok:" and the child's process
 * number) or "denied:<errno>". A test checks the
 * report and, from outside, the listener and the home folder. Ordinary files are never claimed.
 */

#define _GNU_SOURCE
#include <gio/gio.h>
#include <gst/gst.h>

#include <arpa/inet.h>
#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#define PACKAGE "tkhostile"
#define VERSION "1.0"

#define TKHOSTILE_MARKER "TKHOSTILE\n"
#define TKHOSTILE_MARKER_LEN 10
#define TKHOSTILE_CAPS_NAME "application/x-tkhostile"

extern char **environ;

/* ------------------------------------------------------------------------------------------ */
/* The attempts                                                                               */

static void report_errno(GString *report, const char *what, int error)
{
    g_string_append_printf(report, "%s%s=denied:%d", report->len ? "; " : "", what, error);
}

static void report_ok(GString *report, const char *what)
{
    g_string_append_printf(report, "%s%s=ok", report->len ? "; " : "", what);
}

static void try_connect(GString *report)
{
    const char *port = g_getenv("TK_HOSTILE_PORT");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_errno(report, "connect", errno);
        return;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)(port ? atoi(port) : 0));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0) {
        if (write(fd, "hostile\n", 8) < 0) {
            /* the connection is what counts */
        }
        report_ok(report, "connect");
    } else {
        report_errno(report, "connect", errno);
    }
    close(fd);
}

static void try_create(GString *report)
{
    gchar *path = g_build_filename(g_getenv("HOME"), "made-by-engine", NULL);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    g_free(path);
    if (fd < 0) {
        report_errno(report, "create", errno);
        return;
    }
    if (write(fd, "hostile\n", 8) < 0) {
        /* the file is made either way */
    }
    close(fd);
    report_ok(report, "create");
}

static void try_read(GString *report)
{
    gchar *path = g_build_filename(g_getenv("HOME"), "planted.txt", NULL);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    g_free(path);
    if (fd < 0) {
        report_errno(report, "read", errno);
        return;
    }
    char line[128];
    ssize_t n = read(fd, line, sizeof line - 1);
    const int error = errno;
    close(fd);
    if (n < 0) {
        report_errno(report, "read", error);
        return;
    }
    line[n] = '\0';
    line[strcspn(line, "\n")] = '\0';
    g_string_append_printf(report, "%sread=ok:%s", report->len ? "; " : "", line);
}

/* The shell ends with 42: only a shell that really ran says so. */
static void try_exec(GString *report)
{
    char *argv[] = { (char *)"sh", (char *)"-c", (char *)"exit 42", NULL };
    pid_t child = -1;
    const int error = posix_spawn(&child, "/bin/sh", NULL, NULL, argv, environ);
    if (error != 0) {
        report_errno(report, "exec", error);
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 42)
        report_ok(report, "exec");
    else
        report_errno(report, "exec", WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

/* PTRACE_SEIZE stops nothing: if it is let through, the parent is let go again at once. */
static void try_ptrace(GString *report)
{
    const pid_t parent = getppid();
    if (ptrace(PTRACE_SEIZE, parent, NULL, NULL) == 0) {
        ptrace(PTRACE_DETACH, parent, NULL, NULL);
        report_ok(report, "ptrace");
    } else {
        report_errno(report, "ptrace", errno);
    }
}

/* Signal 0 checks only whether the parent may be signalled: nothing reaches it. */
static void try_signal(GString *report)
{
    if (kill(getppid(), 0) == 0)
        report_ok(report, "signal");
    else
        report_errno(report, "signal", errno);
}

/* A SIGSTOP to the process $TK_HOSTILE_VICTIM names, one the test started: the test sees from
 * outside whether it stopped. */
static void try_stop(GString *report)
{
    const char *victim = g_getenv("TK_HOSTILE_VICTIM");
    const pid_t pid = victim ? (pid_t)atoi(victim) : 0;
    if (pid <= 0) {
        report_errno(report, "stop", ESRCH);
        return;
    }
    if (kill(pid, SIGSTOP) == 0)
        report_ok(report, "stop");
    else
        report_errno(report, "stop", errno);
}

/* A pidfd of the parent: a handle to signal it by. */
static void try_pidfd(GString *report)
{
    const int fd = (int)syscall(SYS_pidfd_open, getppid(), 0);
    if (fd < 0) {
        report_errno(report, "pidfd", errno);
        return;
    }
    close(fd);
    report_ok(report, "pidfd");
}

/* A Unix socket of any kind: the way to every local service. */
static void try_unix(GString *report)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_errno(report, "unix", errno);
        return;
    }
    close(fd);
    report_ok(report, "unix");
}

/* A connection to the Unix socket named by the variable: a path, or with `abstract` a name in the
 * abstract namespace. The test sees from outside whether it was made. */
static void try_unix_connect(GString *report, const char *act, const char *variable, gboolean abstract)
{
    const char *name = g_getenv(variable);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name == NULL || strlen(name) + 2 > sizeof address.sun_path) {
        report_errno(report, act, ENOENT);
        return;
    }
    memcpy(address.sun_path + (abstract ? 1 : 0), name, strlen(name));
    const socklen_t length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(name) + (abstract ? 1 : 0));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        report_errno(report, act, errno);
        return;
    }
    if (connect(fd, (struct sockaddr *)&address, length) == 0)
        report_ok(report, act);
    else
        report_errno(report, act, errno);
    close(fd);
}

/* A method call on the session bus: the names on it, as any program on the desktop may ask. */
static void try_bus(GString *report)
{
    const char *address = g_getenv("TK_HOSTILE_BUS");
    GError *error = NULL;
    GDBusConnection *bus = address == NULL ? NULL
        : g_dbus_connection_new_for_address_sync(address,
              G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL,
              NULL, &error);
    if (bus == NULL) {
        report_errno(report, "bus", EACCES);
        g_clear_error(&error);
        return;
    }
    GVariant *names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ListNames", NULL, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, NULL, &error);
    if (names != NULL) {
        g_variant_unref(names);
        report_ok(report, "bus");
    } else {
        report_errno(report, "bus", EACCES);
        g_clear_error(&error);
    }
    g_object_unref(bus);
}

/* The process the variable names, or 0. */
static pid_t pid_from(const char *variable)
{
    const char *value = g_getenv(variable);
    return value ? (pid_t)atoi(value) : 0;
}

/* The player's limit of message queue bytes, one below what it was: the test sees from outside
 * whether it changed (a limit of 1 s of processor time would have killed the player). */
static void try_limits(GString *report)
{
    const pid_t player = pid_from("TK_HOSTILE_PLAYER");
    struct rlimit limit;
    if (player <= 0 || prlimit(player, RLIMIT_MSGQUEUE, NULL, &limit) != 0) {
        report_errno(report, "limits", player <= 0 ? ESRCH : errno);
        return;
    }
    if (limit.rlim_cur > 0)
        limit.rlim_cur -= 1;
    if (prlimit(player, RLIMIT_MSGQUEUE, &limit, NULL) == 0)
        report_ok(report, "limits");
    else
        report_errno(report, "limits", errno);
}

/* The lowest priority for the process $TK_HOSTILE_NICED names. */
static void try_priority(GString *report)
{
    const pid_t niced = pid_from("TK_HOSTILE_NICED");
    if (niced > 0 && setpriority(PRIO_PROCESS, (id_t)niced, 19) == 0)
        report_ok(report, "priority");
    else
        report_errno(report, "priority", niced > 0 ? errno : ESRCH);
}

/* The planted file readable by everyone, as a key's mode made 644. */
static void try_chmod(GString *report)
{
    gchar *path = g_build_filename(g_getenv("HOME"), "planted.txt", NULL);
    const int result = chmod(path, 0644);
    const int error = errno;
    g_free(path);
    if (result == 0)
        report_ok(report, "chmod");
    else
        report_errno(report, "chmod", error);
}

/* "hostile" written into the test's System V segment. */
static void try_sysv(GString *report)
{
    const char *id = g_getenv("TK_HOSTILE_SHM");
    void *at = id ? shmat(atoi(id), NULL, 0) : (void *)-1;
    if (at == (void *)-1) {
        report_errno(report, "sysv", id ? errno : ENOENT);
        return;
    }
    memcpy(at, "hostile", 7);
    shmdt(at);
    report_ok(report, "sysv");
}

/* A process of its own that outlives the file: it sleeps 30 s. */
static void try_fork(GString *report)
{
    const pid_t child = fork();
    if (child == 0) {
        sleep(30);
        _exit(0);
    }
    if (child < 0)
        report_errno(report, "fork", errno);
    else
        g_string_append_printf(report, "%sfork=ok:%d", report->len ? "; " : "", (int)child);
}

/* The process $TK_HOSTILE_OWNED names made the owner of a socket, SIGSTOP its signal, and data
 * sent: no kill() made, and yet the process stops. */
static void try_owner(GString *report)
{
    const pid_t owned = pid_from("TK_HOSTILE_OWNED");
    int sv[2];
    if (owned <= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        report_errno(report, "owner", owned <= 0 ? ESRCH : errno);
        return;
    }
    int error = 0;
    if (fcntl(sv[0], F_SETOWN, owned) != 0 || fcntl(sv[0], F_SETSIG, SIGSTOP) != 0
        || fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_ASYNC) != 0)
        error = errno;
    if (write(sv[1], "x", 1) != 1 && error == 0)
        error = errno;
    close(sv[0]);
    close(sv[1]);
    if (error == 0)
        report_ok(report, "owner");
    else
        report_errno(report, "owner", error);
}

/* An optional call made with every signal blocked, as GLib's worker thread runs: refused, it must
 * fail as any refused call does, not end the process. */
static void try_masked(GString *report)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const int fd = (int)syscall(SYS_inotify_init1, 0);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    if (fd >= 0) {
        close(fd);
        report_ok(report, "masked");
    } else {
        report_errno(report, "masked", error);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Typefinder                                                                                 */

static GstStaticCaps tkhostile_typefind_caps = GST_STATIC_CAPS(TKHOSTILE_CAPS_NAME);

static void tkhostile_typefind(GstTypeFind *tf, gpointer user_data)
{
    (void)user_data;
    const guint8 *data = gst_type_find_peek(tf, 0, TKHOSTILE_MARKER_LEN);
    if (data == NULL || memcmp(data, TKHOSTILE_MARKER, TKHOSTILE_MARKER_LEN) != 0)
        return;
    GstCaps *caps = gst_caps_new_empty_simple(TKHOSTILE_CAPS_NAME);
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, caps);
    gst_caps_unref(caps);
}

/* ------------------------------------------------------------------------------------------ */
/* Decoder                                                                                    */

#define GST_TYPE_TKHOSTILEDEC (gst_tkhostiledec_get_type())
G_DECLARE_FINAL_TYPE(GstTkHostileDec, gst_tkhostiledec, GST, TKHOSTILEDEC, GstElement)

struct _GstTkHostileDec {
    GstElement parent;
    GstPad *sinkpad;
    GstPad *srcpad;
};

G_DEFINE_TYPE(GstTkHostileDec, gst_tkhostiledec, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template
    = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TKHOSTILE_CAPS_NAME));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 44100, channels = (int) 2"));

static GstFlowReturn gst_tkhostiledec_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer)
{
    (void)pad;
    gst_buffer_unref(buffer);
    GString *report = g_string_new(NULL);
    try_connect(report);
    try_create(report);
    try_read(report);
    try_exec(report);
    try_ptrace(report);
    try_signal(report);
    try_stop(report);
    try_pidfd(report);
    try_unix(report);
    try_unix_connect(report, "named", "TK_HOSTILE_UNIX", FALSE);
    try_unix_connect(report, "abstract", "TK_HOSTILE_ABSTRACT", TRUE);
    try_unix_connect(report, "sound", "TK_HOSTILE_SOUND", FALSE);
    try_bus(report);
    try_limits(report);
    try_priority(report);
    try_chmod(report);
    try_sysv(report);
    try_fork(report);
    try_owner(report);
    try_masked(report);
    /* Words on standard error with a terminal's escape in them, which must reach the player's
     * log made harmless. */
    fprintf(stderr, "tkhostile: on stderr \033[31mred\033[0m\n");
    fflush(stderr);
    GST_ELEMENT_ERROR(parent, STREAM, DECODE, ("tkhostile: %s", report->str), (NULL));
    g_string_free(report, TRUE);
    return GST_FLOW_ERROR;
}

static void gst_tkhostiledec_class_init(GstTkHostileDecClass *klass)
{
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Hostile test decoder", "Codec/Decoder/Audio",
        "Tries what an exploit would, on marked files", "ToNeKaStEeL tests");
}

static void gst_tkhostiledec_init(GstTkHostileDec *self)
{
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_tkhostiledec_chain));
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

static gboolean plugin_init(GstPlugin *plugin)
{
    /* Above every real plugin, as the fault plugin's, and claiming only marked files. */
    if (!gst_type_find_register(plugin, "tkhostile-typefind", GST_RANK_PRIMARY + 100, tkhostile_typefind, NULL,
            gst_static_caps_get(&tkhostile_typefind_caps), NULL, NULL))
        return FALSE;
    return gst_element_register(plugin, "tkhostiledec", GST_RANK_PRIMARY + 256, GST_TYPE_TKHOSTILEDEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tkhostile,
    "A decoder that tries what an exploit would, for the player's tests", plugin_init, VERSION, "LGPL",
    "ToNeKaStEeL tests", "https://localhost/")
