/* The bare second start that second_start_bench.sh sets beside the program's: a program that links GTK
 * only, opens the display with gtk_init_check (as the program's window runtime does before its hand-over),
 * connects to the running instance's Unix socket, sends the same hand-over message as the program (its
 * working folder and command line) and waits for the answer, then exits 0.
 *
 *   bare_handover SOCKET_PATH */
#include <gtk/gtk.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { DW_DATA = 1542 };

static void put_u32(unsigned char *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(v >> (8 * i));
}

int main(int argc, char **argv) {
    if (argc != 2 || strlen(argv[1]) >= sizeof(((struct sockaddr_un *)0)->sun_path)) {
        fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
        return 2;
    }
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "bare_handover: cannot open a display\n");
        return 1;
    }
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    strcpy(addr.sun_path, argv[1]);
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || connect(sock, (struct sockaddr *)&addr, sizeof addr) != 0) {
        perror("bare_handover: connect");
        return 1;
    }
    /* "<cwd>|<arg0>|<arg1>" and a terminating zero, as the program sends it. */
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    GString *payload = g_string_new(cwd);
    for (int i = 0; i < argc; ++i) g_string_append_printf(payload, "|%s", argv[i]);
    g_string_append_c(payload, '\0');
    unsigned char head[8];
    put_u32(head, DW_DATA);
    put_u32(head + 4, (uint32_t)payload->len);
    unsigned char answer[4];
    if (write(sock, head, sizeof head) != sizeof head ||
        write(sock, payload->str, payload->len) != (ssize_t)payload->len ||
        read(sock, answer, sizeof answer) != sizeof answer) {
        perror("bare_handover: hand-over");
        return 1;
    }
    g_string_free(payload, TRUE);
    close(sock);
    return 0;
}
