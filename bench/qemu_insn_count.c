/* A qemu-user plugin that counts the guest instructions a program runs, for
 * bench/vorbis_libraries.sh; the count is written to the file named by
 * INSN_COUNT_FILE (else to stderr) when the program exits.
 *   qemu-aarch64 -plugin ./libqemu_insn_count.so PROGRAM ARGS...
 * qemu does not install its plugin header, so the few declarations of its
 * plugin interface (version 1, qemu 7) used here are written out. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

void qemu_plugin_register_vcpu_tb_trans_cb(
    qemu_plugin_id_t id, void (*translated)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb));
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(
    struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* counter, uint64_t amount);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*finished)(qemu_plugin_id_t id, void* data), void* data);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t executed; /* one guest thread: the decoders run on one */

/* Each translated block adds its instruction count whenever it runs. */
static void Translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, qemu_plugin_tb_n_insns(tb));
}

static void Finished(qemu_plugin_id_t id, void* data)
{
    (void)id;
    (void)data;
    const char* path = getenv("INSN_COUNT_FILE");
    FILE* out = path ? fopen(path, "w") : stderr;
    if (!out)
        return;
    fprintf(out, "%" PRIu64 "\n", executed);
    if (path)
        fclose(out);
}

__attribute__((visibility("default"))) int qemu_plugin_install(
    qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv)
{
    (void)info;
    (void)argc;
    (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, Translated);
    qemu_plugin_register_atexit_cb(id, Finished, NULL);
    return 0;
}
