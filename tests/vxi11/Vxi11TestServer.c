/*
 * A LAN/GPIB gateway for the tests: the VXI-11 core channel served by libtirpc from the
 * dispatch that rpcgen makes of vxi11.x, and a portmapper that answers GETPORT for it, each
 * on a loopback port of its own. What reaches the simulated bus is appended to a record file.
 *
 * What it models, from the VXI-11 specification (TCP/IP Instrument Protocol rev. 1.0; the
 * network instrument messages of its section B.6, the error codes of its table B.2, the
 * RPCL of its appendix C) and VXI-11.2 (the GPIB gateway profile):
 * - create_link: device "gpib0" (or the --interface name) is the interface, "gpib0,N" the
 *   instrument at primary address N (0..30); another address is error 21, another
 *   interface error 3. The answer
 *   gives maxRecvSize (VXI-11 asks for at least 1024; --max-recv sets it).
 * - device_write: at most maxRecvSize bytes per call (more is error 5); the END flag
 *   (8) asserts EOI with the last byte. The interface link cannot write (error 8).
 * - device_docmd (VXI-11.2 commands): 0x020010 pulses IFC, 0x02000A with no data reads the
 *   gateway's own bus address (two bytes, network order) and with two bytes sets it,
 *   0x020001 request 8 reads it as bus status. Only the interface link may run them
 *   (error 8 otherwise), as a gateway does.
 * - destroy_link; links die with their connection.
 * - Error codes: 4 for an unknown link, 11 when locked (after waiting lock_timeout
 *   when the waitlock flag is set), 15 when the I/O outlasts io_timeout (the answer comes
 *   only after io_timeout has passed, 60 ms late, as a gateway's timer fires), 17 for a
 *   bus error.
 * - RFC 1833 PMAPPROC_GETPORT: the core program's TCP port, 0 for anything else.
 *
 * Switches: --record FILE, --interface NAME (gpib0), --own-address N, --max-recv N,
 * --delay-ms N (every core answer comes that much later), --write-error CODE (every
 * device_write fails so), --ifc-error CODE, --link-error CODE (every instrument's
 * create_link fails so), --drop-on-write K (the K-th device_write closes the connection
 * unanswered), --forget-links-after K (after K device_writes every link is forgotten, as a
 * gateway that restarted its link table), --no-address-read 1 (0x02000A without data is a
 * parameter error, as on gateways that only set it), --silent 1 (core calls are read and
 * never answered), --unregistered 1 (the portmapper answers port 0: no VXI-11 server on
 * this host), --ipv6 1 (both listen on ::1 instead of 127.0.0.1).
 * A gateway that stops answering altogether is the process stopped with SIGSTOP.
 *
 * It prints "<portmapper port> <core port>" on its first line once both listen.
 */
#include "vxi11.h"

#include <netinet/in.h>
#include <rpc/pmap_prot.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_LINKS 64
#define FLAG_WAITLOCK 0x01
#define FLAG_END 0x08
/* A gateway notices a time-out on its own clock and answers some time after it. */
#define LATE_MS 60
/* libtirpc declares xdrproc_t variadic; the cast through a plain function pointer says so. */
#define XDRPROC(f) ((xdrproc_t)(void (*)(void))(f))

static struct {
    const char *record;
    const char *interfaceName;
    int ownAddress;
    unsigned long maxRecv;
    long delayMs;
    long writeError;
    long ifcError;
    long linkError;
    long dropOnWrite;
    long forgetAfter;
    int noAddressRead;
    int silent;
    int unregistered;
    int ipv6;
} options = {NULL, "gpib0", 21, 1024, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

static int links[MAX_LINKS]; /* 0 unused; else address + 2 (1: the interface) */
static long writes;
static unsigned short corePort;

static void sleepMs(unsigned long ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static void record(const char *line, const char *data, unsigned int length, int end)
{
    FILE *f = fopen(options.record, "a");
    if (!f)
        return;
    fputs(line, f);
    for (unsigned int i = 0; data && i < length; ++i) {
        const unsigned char c = (unsigned char)data[i];
        if (c == '\n')
            fputs("<LF>", f);
        else if (c == '\r')
            fputs("<CR>", f);
        else if (c < 0x20 || c >= 0x7F)
            fprintf(f, "\\x%02X", c);
        else
            fputc(c, f);
    }
    fputs(end ? "{EOI}\n" : "\n", f);
    fclose(f);
}

static void answerLater(void)
{
    if (options.delayMs > 0)
        sleepMs((unsigned long)options.delayMs);
}

static int linkAddress(Device_Link lid)
{
    return lid >= 0 && lid < MAX_LINKS ? links[lid] - 2 : -2;
}

static int parseDevice(const char *device)
{
    const size_t n = strlen(options.interfaceName);
    if (strcmp(device, options.interfaceName) == 0)
        return -1;
    if (strncmp(device, options.interfaceName, n) != 0 || device[n] != ',')
        return -3;
    char *end = NULL;
    const long address = strtol(device + n + 1, &end, 10);
    if (end == device + n + 1 || *end != '\0' || address < 0 || address > 30)
        return -21;
    return (int)address;
}

Create_LinkResp *create_link_1_svc(Create_LinkParms *p, struct svc_req *rq)
{
    static Create_LinkResp r;
    (void)rq;
    memset(&r, 0, sizeof r);
    answerLater();
    const int address = parseDevice(p->device);
    char line[80];
    snprintf(line, sizeof line, "#LINK %s", p->device);
    record(line, NULL, 0, 0);
    if (address < -1 || (address >= 0 && options.linkError)) {
        r.error = address < -1 ? -address : options.linkError;
        return &r;
    }
    for (int lid = 1; lid < MAX_LINKS; ++lid) {
        if (links[lid] == 0) {
            links[lid] = address + 2;
            r.lid = lid;
            r.maxRecvSize = options.maxRecv;
            return &r;
        }
    }
    r.error = 9; /* out of resources */
    return &r;
}

static void dropConnection(struct svc_req *rq)
{
    /* The read that follows sees the end of the stream and libtirpc destroys the transport. */
    shutdown(rq->rq_xprt->xp_fd, SHUT_RDWR);
    memset(links, 0, sizeof links);
    record("#DROP", NULL, 0, 0);
}

Device_WriteResp *device_write_1_svc(Device_WriteParms *p, struct svc_req *rq)
{
    static Device_WriteResp r;
    memset(&r, 0, sizeof r);
    answerLater();
    ++writes;
    if (options.dropOnWrite && writes == options.dropOnWrite) {
        dropConnection(rq);
        return NULL;
    }
    const int address = linkAddress(p->lid);
    if (address == -2 || links[p->lid] == 0)
        r.error = 4;
    else if (address == -1)
        r.error = 8;
    else if (p->data.data_len > options.maxRecv)
        r.error = 5;
    else if (options.writeError == 11 && (p->flags & FLAG_WAITLOCK))
        sleepMs(p->lock_timeout + LATE_MS), r.error = 11;
    else if (options.writeError == 15)
        sleepMs(p->io_timeout + LATE_MS), r.error = 15;
    else if (options.writeError)
        r.error = options.writeError;
    if (r.error == 0) {
        char line[16];
        snprintf(line, sizeof line, "%d: ", address);
        record(line, p->data.data_val, p->data.data_len, (p->flags & FLAG_END) != 0);
        r.size = p->data.data_len;
    }
    if (options.forgetAfter && writes == options.forgetAfter) {
        memset(links, 0, sizeof links);
        record("#FORGET", NULL, 0, 0);
    }
    return &r;
}

static void busAddress(Device_DocmdParms *p, Device_DocmdResp *r, unsigned char *out)
{
    if (p->cmd == 0x02000A && p->data_in.data_in_len == 2) {
        options.ownAddress = ((unsigned char)p->data_in.data_in_val[0] << 8) |
                             (unsigned char)p->data_in.data_in_val[1];
        return;
    }
    const int isStatus = p->cmd == 0x020001;
    if ((isStatus && (p->data_in.data_in_len != 2 || p->data_in.data_in_val[1] != 8)) ||
        (!isStatus && (p->data_in.data_in_len != 0 || options.noAddressRead))) {
        r->error = 5;
        return;
    }
    out[0] = (unsigned char)(options.ownAddress >> 8);
    out[1] = (unsigned char)options.ownAddress;
    r->data_out.data_out_len = 2;
    r->data_out.data_out_val = (char *)out;
}

Device_DocmdResp *device_docmd_1_svc(Device_DocmdParms *p, struct svc_req *rq)
{
    static Device_DocmdResp r;
    static unsigned char out[2];
    (void)rq;
    memset(&r, 0, sizeof r);
    answerLater();
    if (linkAddress(p->lid) == -2 || links[p->lid] == 0) {
        r.error = 4;
    } else if (linkAddress(p->lid) != -1) {
        r.error = 8;
    } else if (p->cmd == 0x020010) {
        if (options.ifcError == 15)
            sleepMs(p->io_timeout + LATE_MS);
        r.error = options.ifcError;
        if (r.error == 0)
            record("IFC", NULL, 0, 0);
    } else if (p->cmd == 0x02000A || p->cmd == 0x020001) {
        busAddress(p, &r, out);
    } else {
        r.error = 8;
    }
    return &r;
}

Device_Error *destroy_link_1_svc(Device_Link *lid, struct svc_req *rq)
{
    static Device_Error r;
    (void)rq;
    answerLater();
    r.error = linkAddress(*lid) == -2 || links[*lid] == 0 ? 4 : 0;
    if (r.error == 0) {
        char line[32];
        snprintf(line, sizeof line, "#DESTROY %d", linkAddress(*lid));
        record(line, NULL, 0, 0);
        links[*lid] = 0;
    }
    return &r;
}

/* Everything a writing controller never calls: operation not supported. */
static Device_Error unsupported = {8};
Device_ReadResp *device_read_1_svc(Device_ReadParms *p, struct svc_req *rq)
{
    static Device_ReadResp r;
    (void)p, (void)rq;
    memset(&r, 0, sizeof r);
    r.error = 8;
    return &r;
}
Device_ReadStbResp *device_readstb_1_svc(Device_GenericParms *p, struct svc_req *rq)
{
    static Device_ReadStbResp r = {8, 0};
    (void)p, (void)rq;
    return &r;
}
#define UNSUPPORTED(name, type)                                                                \
    Device_Error *name(type *p, struct svc_req *rq)                                            \
    {                                                                                          \
        (void)p, (void)rq;                                                                     \
        return &unsupported;                                                                   \
    }
UNSUPPORTED(device_trigger_1_svc, Device_GenericParms)
UNSUPPORTED(device_clear_1_svc, Device_GenericParms)
UNSUPPORTED(device_remote_1_svc, Device_GenericParms)
UNSUPPORTED(device_local_1_svc, Device_GenericParms)
UNSUPPORTED(device_lock_1_svc, Device_LockParms)
UNSUPPORTED(device_unlock_1_svc, Device_Link)
UNSUPPORTED(device_enable_srq_1_svc, Device_EnableSrqParms)
UNSUPPORTED(create_intr_chan_1_svc, Device_RemoteFunc)
UNSUPPORTED(destroy_intr_chan_1_svc, void)

/* rpcgen's dispatch, with --silent: the call is read and never answered. */
extern void device_core_1(struct svc_req *rq, SVCXPRT *transp);
static void core(struct svc_req *rq, SVCXPRT *transp)
{
    if (options.silent && rq->rq_proc != 0) {
        record("#UNANSWERED", NULL, 0, 0);
        return;
    }
    device_core_1(rq, transp);
}

static void portmapper(struct svc_req *rq, SVCXPRT *transp)
{
    struct pmap query;
    unsigned long port = 0;
    switch (rq->rq_proc) {
    case PMAPPROC_NULL:
        svc_sendreply(transp, XDRPROC(xdr_void), NULL);
        return;
    case PMAPPROC_GETPORT:
        memset(&query, 0, sizeof query);
        if (!svc_getargs(transp, XDRPROC(xdr_pmap), (char *)&query)) {
            svcerr_decode(transp);
            return;
        }
        if (query.pm_prog == DEVICE_CORE && query.pm_vers == DEVICE_CORE_VERSION &&
            query.pm_prot == IPPROTO_TCP && !options.unregistered)
            port = corePort;
        record("#GETPORT", NULL, 0, 0);
        svc_sendreply(transp, XDRPROC(xdr_u_long), (char *)&port);
        return;
    default:
        svcerr_noproc(transp);
    }
}

static int listenOnLoopback(unsigned short *port)
{
    struct sockaddr_storage a;
    socklen_t length = options.ipv6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    memset(&a, 0, sizeof a);
    if (options.ipv6) {
        struct sockaddr_in6 *v6 = (struct sockaddr_in6 *)&a;
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
    } else {
        struct sockaddr_in *v4 = (struct sockaddr_in *)&a;
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    const int fd = socket(a.ss_family, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, (struct sockaddr *)&a, length) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (struct sockaddr *)&a, &length) != 0)
        return -1;
    *port = ntohs(options.ipv6 ? ((struct sockaddr_in6 *)&a)->sin6_port
                               : ((struct sockaddr_in *)&a)->sin_port);
    return fd;
}

static long number(const char *text)
{
    return strtol(text, NULL, 0);
}

static void parse(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *o = argv[i], *v = argv[i + 1];
        if (!strcmp(o, "--record")) options.record = v;
        else if (!strcmp(o, "--interface")) options.interfaceName = v;
        else if (!strcmp(o, "--own-address")) options.ownAddress = (int)number(v);
        else if (!strcmp(o, "--max-recv")) options.maxRecv = (unsigned long)number(v);
        else if (!strcmp(o, "--delay-ms")) options.delayMs = number(v);
        else if (!strcmp(o, "--write-error")) options.writeError = number(v);
        else if (!strcmp(o, "--ifc-error")) options.ifcError = number(v);
        else if (!strcmp(o, "--link-error")) options.linkError = number(v);
        else if (!strcmp(o, "--drop-on-write")) options.dropOnWrite = number(v);
        else if (!strcmp(o, "--forget-links-after")) options.forgetAfter = number(v);
        else if (!strcmp(o, "--no-address-read")) options.noAddressRead = (int)number(v);
        else if (!strcmp(o, "--silent")) options.silent = (int)number(v);
        else if (!strcmp(o, "--unregistered")) options.unregistered = (int)number(v);
        else if (!strcmp(o, "--ipv6")) options.ipv6 = (int)number(v);
    }
}

int main(int argc, char **argv)
{
    parse(argc, argv);
    if (!options.record) {
        fprintf(stderr, "usage: %s --record FILE [switches]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    unsigned short portmapPort = 0;
    const int coreFd = listenOnLoopback(&corePort);
    const int portmapFd = listenOnLoopback(&portmapPort);
    SVCXPRT *coreXprt = coreFd < 0 ? NULL : svc_vc_create(coreFd, 0, 0);
    SVCXPRT *portmapXprt = portmapFd < 0 ? NULL : svc_vc_create(portmapFd, 0, 0);
    /* Protocol 0: registered with the dispatcher only, never with the system's rpcbind. */
    if (!coreXprt || !portmapXprt ||
        !svc_register(coreXprt, DEVICE_CORE, DEVICE_CORE_VERSION, core, 0) ||
        !svc_register(portmapXprt, PMAPPROG, PMAPVERS, portmapper, 0)) {
        fprintf(stderr, "cannot serve on loopback\n");
        return 1;
    }
    printf("%u %u\n", portmapPort, corePort);
    fflush(stdout);
    svc_run();
    return 0;
}
