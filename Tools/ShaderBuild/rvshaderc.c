/* rvshaderc: compiles the engine's HLSL shader variants through libvkd3d-shader and checks them.
 *
 *   rvshaderc build -I SOURCE_DIR -o OUTPUT_DIR [-j N] JOBS.txt
 *       Compiles every job of JOBS.txt (lines: output name, profile, source, entry point, then
 *       NAME=VALUE macros, separated by tabs) into OUTPUT_DIR/<name>.bin. A job whose sources,
 *       includes, macros, profile and compiler are unchanged since its last build is skipped.
 *       Outputs are written to a temporary file and renamed, so a failed or stopped build leaves
 *       no partial file. Exits non-zero when any job fails.
 *   rvshaderc check PROFILE FILE...
 *       Runs the checks of the build on existing byte codes.
 *
 * Checks after each compile: a DXBC container's checksum must be right; a constant buffer that
 * is indexed by a register is declared with dynamic indexing (and the checksum rewritten);
 * shader model 2.0 / 3.0 byte codes must fit their profile's instruction slots and temporary
 * registers. The library is opened at run time, so the program itself builds against any C
 * library and runs with the compiler's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vkd3d_shader.h>

/* Turns a list of shader jobs into checked byte code files, spreading the jobs over forked worker
   processes. The parent parses the job file and loads the compiler library before it forks, so the
   children inherit the job array, the function pointers and the version string. A worker asks
   job_is_current whether the stored key still matches, and otherwise run_job compiles, passes the
   result through check_code, and writes the .bin file and then its .deps file. The check command
   sends existing files through the same check_code. */
#define DRIVER_VERSION "rvshaderc 1"
#define MAX_MACROS 32
#define MAX_DEPENDENCIES 64

static PFN_vkd3d_shader_compile compile_shader;
static PFN_vkd3d_shader_free_messages free_messages;
static PFN_vkd3d_shader_free_shader_code free_shader_code;
/* Set by load_library, which must run before a key is computed: job_key hashes this string, so a
   different library version makes stored keys stale. */
static const char *compiler_version = "";

/* ---- small helpers ---- */

static void fail(const char *format, ...)
{
    va_list args;
    char text[2048];
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fprintf(stderr, "rvshaderc: %s\n", text);
}

/* Reads to the end of the file without asking for its size, doubling the buffer when full: 5000
   bytes fill 4096, then 904 of the grown 8192. The caller owns and frees the buffer. No terminator
   is added, so callers that want text must make room for one. On -1 the outputs are left unset. */
static int read_file(const char *path, uint8_t **data, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    size_t capacity = 4096, used = 0;
    uint8_t *buffer = malloc(capacity);
    for (;;) {
        if (used == capacity)
            buffer = realloc(buffer, capacity *= 2);
        size_t got = fread(buffer + used, 1, capacity - used, f);
        if (got == 0)
            break;
        used += got;
    }
    fclose(f);
    *data = buffer;
    *size = used;
    return 0;
}

static int make_parent_dirs(const char *path)
{
    char copy[4096];
    snprintf(copy, sizeof(copy), "%s", path);
    /* Starts at the second character so that the leading slash of an absolute path is not cut to
       an empty name. For "a/b/c.bin" this makes "a" and "a/b"; the last part has no slash after it
       and is left to the caller. */
    for (char *p = copy + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = 0;
        /* An existing directory is fine, also when a parallel worker has just made it. */
        if (mkdir(copy, 0777) != 0 && errno != EEXIST)
            return -1;
        *p = '/';
    }
    return 0;
}

/* Writes the whole file under a temporary name and renames it into place. */
static int write_file_atomic(const char *path, const void *data, size_t size)
{
    /* The process id keeps parallel workers off each other's temporary files. The name stays in
       the target's directory, hence normally on one file system, which rename needs. */
    char temp[4200];
    snprintf(temp, sizeof(temp), "%s.tmp%ld", path, (long)getpid());
    if (make_parent_dirs(path) != 0)
        return -1;
    FILE *f = fopen(temp, "wb");
    if (!f)
        return -1;
    bool ok = fwrite(data, 1, size, f) == size;
    /* fclose stands first so that it runs even after a short write; it also reports errors that
       show up only when buffered data is flushed. */
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(temp, path) != 0) {
        unlink(temp);
        return -1;
    }
    return 0;
}

/* 64-bit FNV-1a. It continues from the hash passed in, so several pieces can be chained into one
   key; an empty piece leaves the hash as it was. The multiplication is meant to wrap. */
static uint64_t hash_bytes(uint64_t hash, const void *data, size_t size)
{
    const uint8_t *bytes = data;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

static uint32_t read_u32(const uint8_t *p)
{
    /* Puts the bytes together in little-endian order whatever the host's order or the pointer's
       alignment: 00 02 FE FF gives 0xFFFE0200. The cast on the top byte keeps its shift out of the
       sign bit of int. */
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void write_u32(uint8_t *p, uint32_t value)
{
    p[0] = value;
    p[1] = value >> 8;
    p[2] = value >> 16;
    p[3] = value >> 24;
}

/* ---- DXBC checksum: MD5's compression function with the container's own ending ---- */

static uint32_t rotate_left(uint32_t x, int n)
{
    /* Valid for n from 1 to 31 only, since a shift by 32 is undefined. The shift table in
       md5_block stays between 4 and 23. */
    return x << n | x >> (32 - n);
}

/* Mixes one 64-byte block into state, which carries the result from block to block, so blocks must
   be passed in order. */
static void md5_block(uint32_t state[4], const uint8_t block[64])
{
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = read_u32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        /* Each group of 16 steps has its own mixing function and its own order of message words.
           In the second group, for example, steps 16 and 17 take words 1 and 6. */
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        uint32_t next = b + rotate_left(a + f + k[i] + m[g], shifts[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

/* Hashes everything after the first 20 bytes, which are the "DXBC" mark and the checksum itself.
   The result therefore does not depend on the stored checksum, and out may point at its place in
   the container. The size must be at least 20; check_dxbc calls find_shader_tokens first, which
   rejects anything under 32. */
static void dxbc_checksum(const uint8_t *container, size_t size, uint8_t out[16])
{
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const uint8_t *data = container + 20;
    size_t length = size - 20, full = length / 64 * 64, left = length - full;
    uint32_t bits = (uint32_t)(length * 8);
    uint8_t block[64];
    for (size_t offset = 0; offset < full; offset += 64)
        md5_block(state, data + offset);
    memset(block, 0, sizeof(block));
    /* The last block holds the bit count in its first word and a value derived from it in its
       last, so 59 bytes remain for data and the 0x80 mark at offsets 4 to 59. Up to 55 left-over
       bytes fit; with 56 or more they get a padded block of their own and the counts follow in
       another. A 100-byte container hashes 80 bytes: 64 in a full block, 16 left, bit count 640,
       last word 640 / 4 + 1 = 161. */
    if (left >= 56) {
        memcpy(block, data + full, left);
        block[left] = 0x80;
        md5_block(state, block);
        memset(block, 0, sizeof(block));
        write_u32(block, bits);
        write_u32(block + 60, bits >> 2 | 1);
    } else {
        write_u32(block, bits);
        memcpy(block + 4, data + full, left);
        block[4 + left] = 0x80;
        write_u32(block + 60, bits >> 2 | 1);
    }
    md5_block(state, block);
    for (int i = 0; i < 4; ++i)
        write_u32(out + 4 * i, state[i]);
}

/* ---- DXBC checks ---- */

/* The shader chunk's tokens, or null when the container is malformed. */
static uint32_t *find_shader_tokens(uint8_t *code, size_t size, size_t *count, const char *name)
{
    /* The size test comes first because the reads at offsets 24 and 28 need 32 bytes. The
       container's own size field must match the buffer exactly. */
    if (size < 32 || memcmp(code, "DXBC", 4) != 0 || read_u32(code + 24) != size) {
        fail("%s: not a DXBC container of %zu bytes", name, size);
        return NULL;
    }
    uint32_t chunks = read_u32(code + 28);
    /* Dividing the room behind the header avoids the overflow that multiplying an untested count
       by 4 could cause. */
    if (chunks > (size - 32) / 4) {
        fail("%s: bad chunk count", name);
        return NULL;
    }
    for (uint32_t i = 0; i < chunks; ++i) {
        uint32_t offset = read_u32(code + 32 + 4 * i);
        /* The left test must come first: it makes the chunk's 8-byte header readable and keeps the
           subtraction on the right from wrapping. Its own subtraction cannot wrap, as size is at
           least 32. */
        if (offset > size - 8 || read_u32(code + offset + 4) > size - offset - 8) {
            fail("%s: chunk %u lies outside the container", name, i);
            return NULL;
        }
        if (memcmp(code + offset, "SHDR", 4) == 0 || memcmp(code + offset, "SHEX", 4) == 0) {
            *count = read_u32(code + offset + 4) / 4;
            /* Points into the container and not at a copy, so a token changed through this pointer
               changes the code that gets written out. */
            return (uint32_t *)(code + offset + 8);
        }
    }
    fail("%s: the container has no shader chunk", name);
    return NULL;
}

/* ACCESS_DYNAMIC is the bit just above the 11-bit opcode in a declaration's first token, so
   setting it changes neither the opcode nor the length. */
enum { OPCODE_CUSTOMDATA = 0x35, OPCODE_DCL_CONSTANT_BUFFER = 0x59, OPERAND_CONSTANT_BUFFER = 8,
       OPERAND_IMMEDIATE32 = 4, OPERAND_IMMEDIATE64 = 5, ACCESS_DYNAMIC = 1u << 11 };

/* Declared ahead because the two scanners call each other: an index can itself hold a whole
   operand. */
static int scan_operand_full(const uint32_t *tokens, size_t end, size_t *pos, bool dynamic_buffers[16]);

/* Steps over the indices of an operand whose head token is already read, and marks a constant
   buffer as dynamic when one of them involves a register. For cb2[r0.x + 3] the first index is the
   plain word 2, which becomes slot; the second is the word 3 followed by the operand r0.x, so
   entry 2 is set. */
static int scan_indices(const uint32_t *tokens, size_t end, size_t *pos, uint32_t head, bool dynamic_buffers[16])
{
    uint32_t type = (head >> 12) & 0xFF, dimension = (head >> 20) & 3;
    uint32_t slot = 0;
    for (uint32_t i = 0; i < dimension; ++i) {
        /* Each index has a 3-bit form, starting at bit 22. Forms 0 and 3 begin with one literal
           word, 1 and 4 with two, and from 2 upwards a register operand follows the literal, if
           there is one. */
        uint32_t representation = (head >> (22 + 3 * i)) & 7;
        bool relative = representation >= 2;
        if (representation == 0 || representation == 3) {
            if (*pos >= end)
                return -1;
            if (i == 0)
                slot = tokens[*pos];
            *pos += 1;
        } else if (representation == 1 || representation == 4) {
            *pos += 2;
        }
        if (relative) {
            if (scan_operand_full(tokens, end, pos, dynamic_buffers) != 0)
                return -1;
            if (type == OPERAND_CONSTANT_BUFFER && slot < 16)
                dynamic_buffers[slot] = true;
        }
    }
    /* The two-word step above moves on without a test. That is enough because later reads compare
       pos with end themselves, and this line catches an overrun in the last index. */
    return *pos <= end ? 0 : -1;
}

/* Consumes one complete operand, nested ones included, and leaves pos on the token after it.
   Returns -1 if the operand would run past end, which is the end of its instruction. */
static int scan_operand_full(const uint32_t *tokens, size_t end, size_t *pos, bool dynamic_buffers[16])
{
    if (*pos >= end)
        return -1;
    uint32_t head = tokens[(*pos)++];
    uint32_t type = (head >> 12) & 0xFF;
    uint32_t extended = head;
    /* Bit 31 says that another modifier token follows; skipping the whole chain is needed to land
       on the first index or literal. */
    while (extended & 0x80000000u) {
        if (*pos >= end)
            return -1;
        extended = tokens[(*pos)++];
    }
    if (type == OPERAND_IMMEDIATE32 || type == OPERAND_IMMEDIATE64) {
        /* Literals follow the head directly and have no indices. A 32-bit vector takes four words
           and a 32-bit scalar one. */
        size_t words = ((head & 3) == 2 ? 4 : 1) * (type == OPERAND_IMMEDIATE64 ? 2 : 1);
        *pos += words;
        return *pos <= end ? 0 : -1;
    }
    return scan_indices(tokens, end, pos, head, dynamic_buffers);
}

/* Sets dynamic indexing on constant-buffer declarations whose buffer is indexed by a register.
 * Returns the number of declarations changed, -1 on malformed code. */
static int mark_dynamic_constant_buffers(uint32_t *tokens, size_t count, const char *name)
{
    /* Two passes are needed because a buffer's declaration stands before the instructions that
       index it: the first pass collects the slots, the second changes the declarations. Slots from
       16 up are ignored in both. */
    bool dynamic_buffers[16] = {false};
    /* Starts behind the chunk's version and length tokens. */
    for (size_t pos = 2; pos < count;) {
        uint32_t opcode = tokens[pos] & 0x7FF;
        /* Custom data keeps its length in the following token, other instructions in bits 24 to 30
           of the first. If the following token would lie outside the code, the length becomes 0
           and is rejected below. */
        size_t length = opcode == OPCODE_CUSTOMDATA ? (pos + 1 < count ? tokens[pos + 1] : 0)
                                                    : (tokens[pos] >> 24) & 0x7F;
        /* A zero length must be refused, as pos would never move on. */
        if (length == 0 || pos + length > count) {
            fail("%s: malformed instruction at token %zu", name, pos);
            return -1;
        }
        /* Declarations are stepped over whole, because their words are not all operands and the
           scanner would misread them. */
        bool declaration = (opcode >= 0x58 && opcode <= 0x6A) || opcode == OPCODE_CUSTOMDATA || opcode >= 0x8F;
        if (!declaration) {
            size_t at = pos + 1, end = pos + length;
            uint32_t head = tokens[pos];
            while ((head & 0x80000000u) && at < end)
                head = tokens[at++];
            while (at < end)
                if (scan_operand_full(tokens, end, &at, dynamic_buffers) != 0) {
                    fail("%s: malformed operand at token %zu", name, at);
                    return -1;
                }
        }
        pos += length;
    }
    int changed = 0;
    for (size_t pos = 2; pos < count;) {
        uint32_t opcode = tokens[pos] & 0x7FF;
        /* No bounds tests are needed here: the first pass has checked each length, and the bit set
           below lies outside the length field. */
        size_t length = opcode == OPCODE_CUSTOMDATA ? tokens[pos + 1] : (tokens[pos] >> 24) & 0x7F;
        if (opcode == OPCODE_DCL_CONSTANT_BUFFER && length >= 3) {
            uint32_t slot = tokens[pos + 2];
            /* Declarations already marked are not counted, so code that needs no change returns 0
               and keeps its checksum. */
            if (slot < 16 && dynamic_buffers[slot] && !(tokens[pos] & ACCESS_DYNAMIC)) {
                tokens[pos] |= ACCESS_DYNAMIC;
                ++changed;
            }
        }
        pos += length;
    }
    return changed;
}

/* The order matters: the container's structure is checked before anything is hashed, and the
   stored checksum is compared before the tokens are changed, since a change makes it stale. It is
   then computed again in place, so code must be writable. */
static int check_dxbc(uint8_t *code, size_t size, const char *name)
{
    size_t count;
    uint8_t sum[16];
    uint32_t *tokens = find_shader_tokens(code, size, &count, name);
    if (!tokens)
        return -1;
    dxbc_checksum(code, size, sum);
    if (memcmp(sum, code + 4, 16) != 0) {
        fail("%s: the DXBC checksum is wrong", name);
        return -1;
    }
    int changed = mark_dynamic_constant_buffers(tokens, count, name);
    if (changed < 0)
        return -1;
    if (changed > 0)
        dxbc_checksum(code, size, code + 4);
    return 0;
}

/* ---- shader model 2.0 / 3.0 limits ---- */

struct profile_limits {
    const char *profile;
    uint32_t version;      /* version token */
    /* total caps both kinds together: ps_2_0 allows 64 + 32 = 96, while in ps_3_0 either kind may
       reach 512 but so may their sum. The texture limit is read for pixel shaders only. */
    int arithmetic, texture, total, temps;
};

static const struct profile_limits limits_table[] = {
    {"vs_2_0", 0xFFFE0200, 256, 0, 256, 12},
    {"ps_2_0", 0xFFFF0200, 64, 32, 96, 12},
    {"vs_3_0", 0xFFFE0300, 512, 0, 512, 32},
    {"ps_3_0", 0xFFFF0300, 512, 512, 512, 32},
};

static const struct profile_limits *find_limits(const char *profile)
{
    for (size_t i = 0; i < sizeof(limits_table) / sizeof(limits_table[0]); ++i)
        if (strcmp(limits_table[i].profile, profile) == 0)
            return &limits_table[i];
    return NULL;
}

/* Instruction slots of one opcode; texture instructions are counted apart in pixel shaders. */
static int opcode_slots(uint32_t opcode, bool vertex, bool *texture)
{
    *texture = false;
    /* The slots count against the limits table. Opcodes not listed cost one slot, and declarations
       and constant definitions cost none. */
    switch (opcode) {
    case 31: case 47: case 48: case 81: /* dcl, defb, defi, def */
    case 0: case 30: case 0xFFFD:       /* nop, label, phase */
        return 0;
    case 65: case 66: case 93: case 95: /* texkill, texld, texldd, texldl */
        *texture = !vertex;
        return 1;
    case 14: case 15: return vertex ? 10 : 1; /* exp, log */
    case 16: return 3;   /* lit */
    case 18: return 2;   /* lrp */
    case 20: return 4;   /* m4x4 */
    case 21: return 3;   /* m4x3 */
    case 22: return 4;   /* m3x4 */
    case 23: return 3;   /* m3x3 */
    case 24: return 2;   /* m3x2 */
    case 32: return 3;   /* pow */
    case 33: return 2;   /* crs */
    case 34: return 3;   /* sgn */
    case 36: return 3;   /* nrm */
    case 37: return 8;   /* sincos */
    case 90: return 2;   /* dp2add */
    case 25: case 26: case 27: case 29: case 38: case 39: return 2; /* call, callnz, loop, endloop, rep, endrep */
    case 40: case 41: return 3; /* if, ifc */
    default: return 1;
    }
}

/* Walks the tokens once, adding up slots and noting the highest temporary register, then compares
   the totals with the profile's limits. A profile without a row in limits_table is an error, not a
   pass. */
static int check_d3dbc(const uint8_t *code, size_t size, const char *profile, const char *name)
{
    const struct profile_limits *limits = find_limits(profile);
    if (!limits) {
        fail("%s: no limits known for profile %s", name, profile);
        return -1;
    }
    if (size < 8 || size % 4 != 0 || read_u32(code) != limits->version) {
        fail("%s: not %s byte code", name, profile);
        return -1;
    }
    bool vertex = (limits->version >> 16) == 0xFFFE;
    size_t count = size / 4, pos = 1;
    int arithmetic = 0, texture = 0, highest_temp = -1;
    bool ended = false;
    while (pos < count) {
        uint32_t token = read_u32(code + 4 * pos);
        uint32_t opcode = token & 0xFFFF;
        if (opcode == 0xFFFF) {
            ended = true;
            break;
        }
        if (opcode == 0xFFFE) { /* comment */
            /* A comment carries its length in bits 16 to 30, so one of 5 words moves pos by 6. If
               that leads past the end, the loop stops without an end token and the code is
               rejected below. */
            pos += 1 + ((token >> 16) & 0x7FFF);
            continue;
        }
        size_t length = (token >> 24) & 0xF;
        if (pos + 1 + length > count) {
            fail("%s: instruction at token %zu runs past the end", name, pos);
            return -1;
        }
        bool is_texture;
        int slots = opcode_slots(opcode, vertex, &is_texture);
        if (is_texture)
            texture += slots;
        else
            arithmetic += slots;
        /* Register parameters; def* carry literals and dcl a usage token first. */
        size_t first = pos + 1, last = pos + 1 + length;
        /* Literals must not be read as registers: a 0.0 has all bits clear and would pass for
           temporary register 0. For the def opcodes only the first parameter, the destination, is
           looked at. */
        if (opcode == 81 || opcode == 47 || opcode == 48)
            last = first + (length > 0);
        else if (opcode == 31)
            first += 1;
        for (size_t p = first; p < last; ++p) {
            uint32_t parameter = read_u32(code + 4 * p);
            /* The register type is split: its low three bits are bits 28 to 30 of the token, its
               high two are bits 11 and 12. The token 0x800F0003 gives type 0 and number 3, so at
               least four temporaries are needed. */
            uint32_t type = ((parameter >> 28) & 7) | ((parameter >> 8) & 0x18);
            if (type == 0) { /* temporary register */
                int number = parameter & 0x7FF;
                if (number > highest_temp)
                    highest_temp = number;
            }
        }
        pos += 1 + length;
    }
    if (!ended) {
        fail("%s: the byte code has no end token", name);
        return -1;
    }
    /* The limits are tested one after the other without an early return, so a single run reports
       each one that is exceeded. */
    int status = 0;
    if (!vertex && texture > limits->texture) {
        fail("%s: %s allows %d texture instruction slots, the shader needs %d", name, profile, limits->texture,
             texture);
        status = -1;
    }
    if (arithmetic > limits->arithmetic) {
        fail("%s: %s allows %d %sinstruction slots, the shader needs %d", name, profile, limits->arithmetic,
             vertex ? "" : "arithmetic ", arithmetic);
        status = -1;
    }
    if (arithmetic + texture > limits->total) {
        fail("%s: %s allows %d instruction slots in all, the shader needs %d", name, profile, limits->total,
             arithmetic + texture);
        status = -1;
    }
    /* The highest number counts, not how many registers are used: a shader that touches only
       register 12 needs 13. With none used, highest_temp is still -1 and the need is 0. */
    if (highest_temp + 1 > limits->temps) {
        fail("%s: %s has %d temporary registers, the shader uses %d", name, profile, limits->temps,
             highest_temp + 1);
        status = -1;
    }
    return status;
}

static bool is_sm4_profile(const char *profile)
{
    /* The fourth character is the major version, as in "ps_4_0". The length test protects that
       read and sends longer profile names down the other path. */
    return strlen(profile) == 6 && profile[3] >= '4';
}

static int check_code(uint8_t *code, size_t size, const char *profile, const char *name)
{
    return is_sm4_profile(profile) ? check_dxbc(code, size, name) : check_d3dbc(code, size, profile, name);
}

/* ---- jobs ---- */

struct job {
    /* An uncut copy for job_key, because parsing writes terminators into the buffer that the other
       fields point to. That buffer must live as long as the job. */
    char *line;
    char *name, *profile, *source, *entry;
    struct vkd3d_shader_macro macros[MAX_MACROS];
    unsigned macro_count;
};

/* Passed through the compiler to open_include, which adds the files it reads. The names are copies
   owned by this struct, and run_job frees them after writing the list. */
struct include_context {
    const char *source_dir;
    char *dependencies[MAX_DEPENDENCIES];
    int dependency_count;
};

static int parse_job(char *line, struct job *job)
{
    char *fields[4 + MAX_MACROS];
    int count = 0;
    job->line = strdup(line);
    /* strtok merges neighbouring tabs, so a field is never empty. */
    for (char *field = strtok(line, "\t"); field && count < 4 + MAX_MACROS; field = strtok(NULL, "\t"))
        fields[count++] = field;
    if (count < 4)
        return -1;
    job->name = fields[0];
    job->profile = fields[1];
    job->source = fields[2];
    job->entry = fields[3];
    job->macro_count = 0;
    for (int i = 4; i < count; ++i) {
        /* Cuts at the first equals sign: "A=B=C" defines A as "B=C", and "A=" gives an empty
           value. A field without the sign rejects the whole job. */
        char *equals = strchr(fields[i], '=');
        if (!equals)
            return -1;
        *equals = 0;
        job->macros[job->macro_count].name = fields[i];
        job->macros[job->macro_count].value = equals + 1;
        ++job->macro_count;
    }
    return 0;
}

static void add_dependency(struct include_context *context, const char *file)
{
    /* A header included several times is listed, and later hashed, once. */
    for (int i = 0; i < context->dependency_count; ++i)
        if (strcmp(context->dependencies[i], file) == 0)
            return;
    if (context->dependency_count < MAX_DEPENDENCIES)
        context->dependencies[context->dependency_count++] = strdup(file);
}

static int open_include(const char *filename, bool local, const char *parent_data, void *context_pointer,
                        struct vkd3d_shader_code *out)
{
    struct include_context *context = context_pointer;
    char path[4096];
    uint8_t *data;
    size_t size;
    (void)local;
    (void)parent_data;
    /* Include names are resolved against the source directory, whichever file includes them. The
       recorded name is relative to it too, so job_key can find the file again. */
    snprintf(path, sizeof(path), "%s/%s", context->source_dir, filename);
    if (read_file(path, &data, &size) != 0)
        return VKD3D_ERROR_NOT_FOUND;
    add_dependency(context, filename);
    /* The buffer is lent to the compiler until it calls close_include, which frees it. */
    out->code = data;
    out->size = size;
    return VKD3D_OK;
}

static void close_include(const struct vkd3d_shader_code *code, void *context)
{
    (void)context;
    free((void *)code->code);
}

/* The key of a job: its line, the compiler and the contents of every file it read last time. */
static uint64_t job_key(const struct job *job, const char *source_dir, char **files, int file_count)
{
    /* The usual FNV-1a starting value. The key rests on contents, not on file times, so touching a
       file without changing it causes no rebuild. */
    uint64_t hash = 0xCBF29CE484222325ull;
    hash = hash_bytes(hash, DRIVER_VERSION, strlen(DRIVER_VERSION));
    hash = hash_bytes(hash, compiler_version, strlen(compiler_version));
    hash = hash_bytes(hash, job->line, strlen(job->line));
    for (int i = 0; i < file_count; ++i) {
        char path[4096];
        uint8_t *data;
        size_t size;
        snprintf(path, sizeof(path), "%s/%s", source_dir, files[i]);
        /* The terminator is hashed too, so that the end of a name and the start of the file's
           contents cannot run together. */
        hash = hash_bytes(hash, files[i], strlen(files[i]) + 1);
        if (read_file(path, &data, &size) != 0) {
            /* A file that has gone still changes the hash, so its job is built again and the
               compiler reports what is missing. */
            hash = hash_bytes(hash, "missing", 7);
            continue;
        }
        hash = hash_bytes(hash, data, size);
        free(data);
    }
    return hash;
}

/* Whether OUTPUT_DIR holds an output built from the same inputs (its .deps list is the files read). */
static bool job_is_current(const struct job *job, const char *source_dir, const char *output_dir)
{
    char path[4096], stored[64];
    snprintf(path, sizeof(path), "%s/%s.bin", output_dir, job->name);
    if (access(path, R_OK) != 0)
        return false;
    snprintf(path, sizeof(path), "%s/%s.deps", output_dir, job->name);
    uint8_t *deps;
    size_t deps_size;
    if (read_file(path, &deps, &deps_size) != 0)
        return false;
    /* Grown by one byte for the terminator that strtok needs; read_file does not add one. */
    char *files[MAX_DEPENDENCIES + 1], *text = realloc(deps, deps_size + 1);
    text[deps_size] = 0;
    int file_count = 0;
    /* The key is the first line and the files follow. Last time's list is enough, because a new
       include shows up as a change in the file that names it. */
    char *key_line = strtok(text, "\n");
    for (char *line = strtok(NULL, "\n"); line && file_count < MAX_DEPENDENCIES; line = strtok(NULL, "\n"))
        files[file_count++] = line;
    snprintf(stored, sizeof(stored), "%016llx",
             (unsigned long long)job_key(job, source_dir, files, file_count));
    bool current = key_line && strcmp(key_line, stored) == 0;
    free(text);
    return current;
}

static int run_job(const struct job *job, const char *source_dir, const char *output_dir)
{
    char path[4096];
    uint8_t *source;
    size_t source_size;
    snprintf(path, sizeof(path), "%s/%s", source_dir, job->source);
    if (read_file(path, &source, &source_size) != 0) {
        fail("%s: cannot read %s", job->name, path);
        return -1;
    }
    struct include_context context = {.source_dir = source_dir};
    /* The main source is handed to the compiler directly and does not pass through open_include,
       so it has to be listed here. */
    add_dependency(&context, job->source);
    struct vkd3d_shader_preprocess_info preprocess = {
        .type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO,
        .macros = job->macros,
        .macro_count = job->macro_count,
        .pfn_open_include = open_include,
        .pfn_close_include = close_include,
        .include_context = &context,
    };
    struct vkd3d_shader_hlsl_source_info hlsl = {
        .type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO,
        .next = &preprocess,
        .entry_point = job->entry,
        .profile = job->profile,
    };
    struct vkd3d_shader_compile_info info = {
        .type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO,
        .next = &hlsl,
        .source = {source, source_size},
        .source_type = VKD3D_SHADER_SOURCE_HLSL,
        .target_type = is_sm4_profile(job->profile) ? VKD3D_SHADER_TARGET_DXBC_TPF
                                                    : VKD3D_SHADER_TARGET_D3D_BYTECODE,
        .log_level = VKD3D_SHADER_LOG_WARNING,
        .source_name = job->source,
    };
    struct vkd3d_shader_code output = {0};
    char *messages = NULL;
    int result = compile_shader(&info, &output, &messages);
    free(source);
    /* Printed before the result is looked at, so warnings of successful compiles appear as well. */
    if (messages && *messages) {
        /* One write, so the messages of parallel jobs do not interleave. */
        char *text = NULL;
        if (asprintf(&text, "%s (%s):\n%s", job->name, job->profile, messages) > 0) {
            fputs(text, stderr);
            fflush(stderr);
            free(text);
        }
    }
    if (messages)
        free_messages(messages);
    if (result < 0) {
        fail("%s: compiling %s for %s failed (%d)", job->name, job->source, job->profile, result);
        return -1;
    }
    /* Copied because check_code may change the code, while the compiler's own block has to go back
       through its library's free function. */
    uint8_t *code = malloc(output.size);
    size_t code_size = output.size;
    memcpy(code, output.code, code_size);
    free_shader_code(&output);
    /* Code that fails its check is not written. An earlier output stays in place with its old key,
       which no longer matches, so the job is tried again next time. */
    if (check_code(code, code_size, job->profile, job->name) != 0) {
        free(code);
        return -1;
    }
    snprintf(path, sizeof(path), "%s/%s.bin", output_dir, job->name);
    int status = write_file_atomic(path, code, code_size);
    free(code);
    /* The dependency list with the key last, so an output without a matching list is rebuilt. */
    char deps[8192];
    int used = snprintf(deps, sizeof(deps), "%016llx\n",
                        (unsigned long long)job_key(job, source_dir, context.dependencies,
                                                    context.dependency_count));
    for (int i = 0; i < context.dependency_count; ++i) {
        used += snprintf(deps + used, sizeof(deps) - used, "%s\n", context.dependencies[i]);
        free(context.dependencies[i]);
    }
    snprintf(path, sizeof(path), "%s/%s.deps", output_dir, job->name);
    /* The list is written only once the byte code is in place; the other order could leave a
       matching key beside an old output. */
    if (status == 0)
        status = write_file_atomic(path, deps, (size_t)used);
    if (status != 0)
        fail("%s: cannot write %s", job->name, path);
    return status;
}

static int load_library(void)
{
    /* RTLD_NOW makes unresolved symbols fail here and not in the middle of a job. The handle is
       not closed, since the function pointers and the version string belong to the library. */
    void *library = dlopen("libvkd3d-shader.so.1", RTLD_NOW);
    if (!library) {
        fail("cannot load libvkd3d-shader.so.1: %s", dlerror());
        return -1;
    }
    compile_shader = (PFN_vkd3d_shader_compile)dlsym(library, "vkd3d_shader_compile");
    free_messages = (PFN_vkd3d_shader_free_messages)dlsym(library, "vkd3d_shader_free_messages");
    free_shader_code = (PFN_vkd3d_shader_free_shader_code)dlsym(library, "vkd3d_shader_free_shader_code");
    PFN_vkd3d_shader_get_version get_version =
        (PFN_vkd3d_shader_get_version)dlsym(library, "vkd3d_shader_get_version");
    if (!compile_shader || !free_messages || !free_shader_code || !get_version) {
        fail("libvkd3d-shader.so.1 lacks the functions this program needs");
        return -1;
    }
    compiler_version = get_version(NULL, NULL);
    return 0;
}

static int build(const char *source_dir, const char *output_dir, int workers, const char *job_file)
{
    uint8_t *text;
    size_t size;
    if (read_file(job_file, &text, &size) != 0) {
        fail("cannot read %s", job_file);
        return 1;
    }
    text = realloc(text, size + 1);
    text[size] = 0;
    struct job *jobs = NULL;
    int job_count = 0;
    /* parse_job uses strtok as well and overwrites its saved position, so each turn starts afresh
       from rest and does not continue with a null pointer. */
    for (char *line = strtok((char *)text, "\n"), *rest = NULL; line; line = strtok(rest, "\n")) {
        rest = line + strlen(line) + 1;
        /* A last line without a newline ends at the added terminator, which puts rest one past it;
           the loop then stops at the bottom. With a final newline, rest is an empty string and
           strtok ends the loop. */
        if (rest > (char *)text + size)
            rest = NULL;
        if (!*line)
            continue;
        jobs = realloc(jobs, sizeof(*jobs) * (job_count + 1));
        /* Not freed after parsing, as the job's fields point into it. They do not point into the
           array, so realloc may move that freely. */
        char *copy = strdup(line);
        if (parse_job(copy, &jobs[job_count]) != 0) {
            fail("%s: malformed job line: %s", job_file, line);
            return 1;
        }
        ++job_count;
        if (!rest)
            break;
    }
    if (load_library() != 0)
        return 1;
    /* Also catches a -j value that is no number, which atoi turns into 0. */
    if (workers < 1)
        workers = 1;
    pid_t *children = calloc(workers, sizeof(pid_t));
    for (int w = 0; w < workers; ++w) {
        pid_t child = fork();
        if (child < 0) {
            fail("fork failed");
            return 1;
        }
        if (child == 0) {
            int failures = 0;
            /* Each worker takes a fixed share without talking to the others: with three workers,
               worker 1 gets jobs 1, 4, 7 and so on. A failed job does not stop the rest of the
               share. */
            for (int i = w; i < job_count; i += workers)
                if (!job_is_current(&jobs[i], source_dir, output_dir))
                    failures += run_job(&jobs[i], source_dir, output_dir) != 0;
            /* _exit leaves out the exit handlers and the flushing of stdio buffers inherited from
               the parent. */
            _exit(failures ? 1 : 0);
        }
        children[w] = child;
    }
    int status = 0;
    for (int w = 0; w < workers; ++w) {
        int child_status;
        /* A worker killed by a signal, for instance by a crash inside the compiler, counts as
           failed just like one with a non-zero exit code. */
        if (waitpid(children[w], &child_status, 0) < 0 || !WIFEXITED(child_status) || WEXITSTATUS(child_status))
            status = 1;
    }
    if (status)
        fail("some shader variants failed: the packages are not built");
    return status;
}

static int check_files(const char *profile, int count, char **files)
{
    int status = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t *code;
        size_t size;
        if (read_file(files[i], &code, &size) != 0) {
            fail("cannot read %s", files[i]);
            status = 1;
            continue;
        }
        /* Dynamic indexing may be set in this copy, but nothing is written back, so the checked
           files stay as they are. */
        if (check_code(code, size, profile, files[i]) != 0)
            status = 1;
        free(code);
    }
    return status;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "check") == 0)
        return check_files(argv[2], argc - 3, argv + 3);
    if (argc >= 2 && strcmp(argv[1], "build") == 0) {
        const char *source_dir = NULL, *output_dir = NULL, *job_file = NULL;
        int workers = 1;
        for (int i = 2; i < argc; ++i) {
            if (strcmp(argv[i], "-I") == 0 && i + 1 < argc)
                source_dir = argv[++i];
            else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
                output_dir = argv[++i];
            else if (strcmp(argv[i], "-j") == 0 && i + 1 < argc)
                workers = atoi(argv[++i]);
            else
                job_file = argv[i];
        }
        if (source_dir && output_dir && job_file)
            return build(source_dir, output_dir, workers, job_file);
    }
    fprintf(stderr, "usage: rvshaderc build -I SOURCE_DIR -o OUTPUT_DIR [-j N] JOBS.txt\n"
                    "       rvshaderc check PROFILE FILE...\n");
    /* Wrong usage exits with 2, which tells it apart from the 1 of a failed build or check. */
    return 2;
}
