/* A Winelib fbclient.dll for the Windows tests: the Windows client's stdcall entry points, each
   forwarding to the 32-bit Linux client (libfbclient.so.2). Database names are read as the
   Windows client reads them: in the ANSI code page unless the DPB carries isc_dpb_utf8_filename;
   the Linux client gets them in UTF-8 with that tag, a drive-letter name as the Unix file Wine
   maps it to. ISC_PASSWORD is taken from the Windows environment at each attach, as the Windows
   client does. */
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windef.h>
#include <winbase.h>
#include <winnls.h>

typedef intptr_t ISC_STATUS;
typedef int ISC_LONG;

enum { kDpbVersion1 = 1, kDpbUtf8Filename = 77 };

/* The Linux client's entry points (cdecl), found once. */
#define BRIDGE_ENTRY_POINTS(X)                                                                         \
  X(ISC_STATUS, isc_attach_database, (ISC_STATUS*, short, const char*, void*, short, const char*))     \
  X(ISC_STATUS, isc_detach_database, (ISC_STATUS*, void*))                                            \
  X(ISC_STATUS, isc_database_info, (ISC_STATUS*, void*, short, const char*, short, char*))            \
  X(ISC_STATUS, isc_start_multiple, (ISC_STATUS*, void*, short, void*))                               \
  X(ISC_STATUS, isc_commit_transaction, (ISC_STATUS*, void*))                                         \
  X(ISC_STATUS, isc_commit_retaining, (ISC_STATUS*, void*))                                           \
  X(ISC_STATUS, isc_rollback_transaction, (ISC_STATUS*, void*))                                       \
  X(ISC_STATUS, isc_dsql_allocate_statement, (ISC_STATUS*, void*, void*))                             \
  X(ISC_STATUS, isc_dsql_prepare, (ISC_STATUS*, void*, void*, unsigned short, const char*, unsigned short, void*)) \
  X(ISC_STATUS, isc_dsql_describe, (ISC_STATUS*, void*, unsigned short, void*))                       \
  X(ISC_STATUS, isc_dsql_describe_bind, (ISC_STATUS*, void*, unsigned short, void*))                  \
  X(ISC_STATUS, isc_dsql_execute, (ISC_STATUS*, void*, void*, unsigned short, const void*))           \
  X(ISC_STATUS, isc_dsql_execute_immediate,                                                           \
    (ISC_STATUS*, void*, void*, unsigned short, const char*, unsigned short, const void*))            \
  X(ISC_STATUS, isc_dsql_exec_immed2,                                                                 \
    (ISC_STATUS*, void*, void*, unsigned short, const char*, unsigned short, const void*, const void*)) \
  X(ISC_STATUS, isc_dsql_fetch, (ISC_STATUS*, void*, unsigned short, const void*))                    \
  X(ISC_STATUS, isc_dsql_free_statement, (ISC_STATUS*, void*, unsigned short))                        \
  X(ISC_LONG, isc_sqlcode, (const ISC_STATUS*))                                                       \
  X(void, isc_sql_interprete, (short, char*, short))                                                  \
  X(ISC_LONG, fb_interpret, (char*, unsigned int, const ISC_STATUS**))                                \
  X(ISC_LONG, isc_vax_integer, (const char*, short))                                                  \
  X(ISC_STATUS, isc_dsql_sql_info, (ISC_STATUS*, void*, short, const char*, short, char*))              \
  X(ISC_STATUS, fb_cancel_operation, (ISC_STATUS*, void*, unsigned short))

#define BRIDGE_POINTER(ret, name, params) static ret(*linux_##name) params;
BRIDGE_ENTRY_POINTS(BRIDGE_POINTER)
#undef BRIDGE_POINTER

/* Without the Linux client nothing can work: said once on stderr, and the process ends. */
static void load_linux_client(void) {
  static int loaded;
  void* library;
  if (loaded) return;
  library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    fprintf(stderr, "winbridge: %s\n", dlerror());
    abort();
  }
#define BRIDGE_RESOLVE(ret, name, params)                                   \
  linux_##name = (ret(*) params)dlsym(library, #name);                      \
  if (!linux_##name) {                                                      \
    fprintf(stderr, "winbridge: libfbclient.so.2 has no %s\n", #name);      \
    abort();                                                                \
  }
  BRIDGE_ENTRY_POINTS(BRIDGE_RESOLVE)
#undef BRIDGE_RESOLVE
  loaded = 1;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) load_linux_client();
  return TRUE;
}

/* The Windows environment's ISC_PASSWORD into the Unix one, where the Linux client reads it. */
static void pass_password(void) {
  char value[1024];
  const DWORD length = GetEnvironmentVariableA("ISC_PASSWORD", value, sizeof value);
  if (length > 0 && length < sizeof value)
    setenv("ISC_PASSWORD", value, 1);
  else
    unsetenv("ISC_PASSWORD");
}

/* Text in code page `from` as UTF-8, malloc'ed; null when it is not valid in it. */
static char* to_utf8(const char* text, int length, UINT from) {
  int wide_length, utf8_length;
  WCHAR* wide;
  char* utf8;
  if (length == 0) return calloc(1, 1);
  wide_length = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, length, NULL, 0);
  if (wide_length <= 0) return NULL;
  wide = malloc(sizeof(WCHAR) * wide_length);
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, length, wide, wide_length);
  utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, NULL, 0, NULL, NULL);
  utf8 = malloc(utf8_length + 1);
  WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, utf8, utf8_length, NULL, NULL);
  utf8[utf8_length] = '\0';
  free(wide);
  return utf8;
}

/* The real name of a Unix path whose last parts may not exist yet: Wine's dosdevices links
   resolved ("dosdevices/c:" would read as a server "…/c" to the Linux client). */
static char* real_unix_path(const char* path) {
  char resolved[PATH_MAX];
  char* head = strdup(path);
  char* result;
  size_t cut = strlen(head);
  for (;;) {
    head[cut] = '\0';
    if (realpath(head, resolved)) break;
    while (cut > 0 && head[cut - 1] != '/') --cut;
    if (cut <= 1) {
      free(head);
      return strdup(path);
    }
    --cut;
  }
  result = malloc(strlen(resolved) + strlen(path + cut) + 1);
  strcpy(result, resolved);
  strcat(result, path + cut);
  free(head);
  return result;
}

/* A database name as the Windows client reads it, as the Linux client is to get it: UTF-8, a
   drive-letter name ("C:\Dados\X.FDB") the file Wine maps it to; null when the name is not
   valid text in its code page. */
static char* linux_name(const char* name, int length, int utf8_tagged) {
  char* utf8 = to_utf8(name, length, utf8_tagged ? CP_UTF8 : CP_ACP);
  if (utf8 && ((utf8[0] >= 'A' && utf8[0] <= 'Z') || (utf8[0] >= 'a' && utf8[0] <= 'z')) && utf8[1] == ':' &&
      (utf8[2] == '\\' || utf8[2] == '/')) {
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    WCHAR* wide = malloc(sizeof(WCHAR) * wide_length);
    char* unix_name;
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, wide_length);
    unix_name = wine_get_unix_file_name(wide);
    free(wide);
    if (unix_name) {
      free(utf8);
      utf8 = real_unix_path(unix_name);
      HeapFree(GetProcessHeap(), 0, unix_name);
    }
  }
  return utf8;
}

/* Whether the DPB carries isc_dpb_utf8_filename. */
static int dpb_has_utf8_tag(const char* dpb, short length) {
  int i = 1;
  if (length <= 0 || dpb[0] != kDpbVersion1) return 0;
  while (i + 1 < length) {
    if ((unsigned char)dpb[i] == kDpbUtf8Filename) return 1;
    i += 2 + (unsigned char)dpb[i + 1];
  }
  return 0;
}

/* The failure of a name that is not text in its code page: "unavailable database". */
static ISC_STATUS bad_name(ISC_STATUS* status) {
  status[0] = 1;           /* isc_arg_gds */
  status[1] = 335544375L;  /* isc_unavailable */
  status[2] = 0;           /* isc_arg_end */
  return status[1];
}

ISC_STATUS WINAPI bridge_isc_attach_database(ISC_STATUS* status, short name_length, const char* name, void* db,
                                             short dpb_length, const char* dpb) {
  const int tagged = dpb_has_utf8_tag(dpb, dpb_length);
  char* unix_name = linux_name(name, name_length ? name_length : (int)strlen(name), tagged);
  char* tagged_dpb;
  size_t unix_length;
  ISC_STATUS result;
  if (!unix_name) return bad_name(status);
  pass_password();
  tagged_dpb = malloc(dpb_length + 3);
  if (dpb_length > 0) {
    memcpy(tagged_dpb, dpb, dpb_length);
  } else {
    tagged_dpb[0] = kDpbVersion1;
    dpb_length = 1;
  }
  if (!tagged) {
    tagged_dpb[dpb_length++] = kDpbUtf8Filename;
    tagged_dpb[dpb_length++] = 0;
  }
  unix_length = strlen(unix_name);
  result = linux_isc_attach_database(status, unix_length <= SHRT_MAX ? (short)unix_length : 0, unix_name, db,
                                     dpb_length, tagged_dpb);
  free(tagged_dpb);
  free(unix_name);
  return result;
}

/* CREATE DATABASE 'name' without an attachment: its name read as an attach's is. */
ISC_STATUS WINAPI bridge_isc_dsql_execute_immediate(ISC_STATUS* status, void* db, void* tr, unsigned short length,
                                                    const char* sql, unsigned short dialect, const void* sqlda) {
  const char* open;
  const char* close;
  const char* p;
  char* name = NULL;
  char* unix_name;
  char* rewritten;
  size_t text_length = length ? length : strlen(sql), name_length = 0, i;
  ISC_STATUS result;
  if (!db || *(unsigned int*)db != 0 || text_length < 16 || strncasecmp(sql, "CREATE DATABASE", 15) != 0 ||
      !(open = memchr(sql, '\'', text_length)))
    return linux_isc_dsql_execute_immediate(status, db, tr, length, sql, dialect, sqlda);
  /* The literal's text, doubled quotes undone. */
  name = malloc(text_length);
  for (p = open + 1; p < sql + text_length; ++p) {
    if (*p == '\'') {
      if (p + 1 < sql + text_length && p[1] == '\'') {
        ++p;
      } else {
        break;
      }
    }
    name[name_length++] = *p;
  }
  close = p;
  unix_name = linux_name(name, (int)name_length, 0);
  free(name);
  if (!unix_name) return bad_name(status);
  pass_password();
  rewritten = malloc(text_length + 2 * strlen(unix_name) + 3);
  memcpy(rewritten, sql, open - sql + 1);
  length = (unsigned short)(open - sql + 1);
  for (i = 0; unix_name[i]; ++i) {
    rewritten[length++] = unix_name[i];
    if (unix_name[i] == '\'') rewritten[length++] = '\'';
  }
  memcpy(rewritten + length, close, sql + text_length - close);
  length = (unsigned short)(length + (sql + text_length - close));
  result = linux_isc_dsql_execute_immediate(status, db, tr, length, rewritten, dialect, sqlda);
  free(rewritten);
  free(unix_name);
  return result;
}

/* The rest forward unchanged. */
#define BRIDGE_FORWARD(ret, name, params, args) \
  ret WINAPI bridge_##name params { return linux_##name args; }
BRIDGE_FORWARD(ISC_STATUS, isc_detach_database, (ISC_STATUS * s, void* db), (s, db))
BRIDGE_FORWARD(ISC_STATUS, isc_database_info, (ISC_STATUS * s, void* db, short il, const char* i, short rl, char* r),
               (s, db, il, i, rl, r))
BRIDGE_FORWARD(ISC_STATUS, isc_start_multiple, (ISC_STATUS * s, void* tr, short n, void* teb), (s, tr, n, teb))
BRIDGE_FORWARD(ISC_STATUS, isc_commit_transaction, (ISC_STATUS * s, void* tr), (s, tr))
BRIDGE_FORWARD(ISC_STATUS, isc_commit_retaining, (ISC_STATUS * s, void* tr), (s, tr))
BRIDGE_FORWARD(ISC_STATUS, isc_rollback_transaction, (ISC_STATUS * s, void* tr), (s, tr))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_allocate_statement, (ISC_STATUS * s, void* db, void* st), (s, db, st))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_prepare,
               (ISC_STATUS * s, void* tr, void* st, unsigned short l, const char* q, unsigned short d, void* da),
               (s, tr, st, l, q, d, da))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_describe, (ISC_STATUS * s, void* st, unsigned short d, void* da), (s, st, d, da))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_describe_bind, (ISC_STATUS * s, void* st, unsigned short d, void* da),
               (s, st, d, da))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_execute,
               (ISC_STATUS * s, void* tr, void* st, unsigned short d, const void* da), (s, tr, st, d, da))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_exec_immed2,
               (ISC_STATUS * s, void* db, void* tr, unsigned short l, const char* q, unsigned short d, const void* in,
                const void* out),
               (s, db, tr, l, q, d, in, out))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_fetch, (ISC_STATUS * s, void* st, unsigned short d, const void* da),
               (s, st, d, da))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_free_statement, (ISC_STATUS * s, void* st, unsigned short o), (s, st, o))
BRIDGE_FORWARD(ISC_LONG, isc_sqlcode, (const ISC_STATUS* s), (s))
BRIDGE_FORWARD(ISC_LONG, fb_interpret, (char* b, unsigned int l, const ISC_STATUS** s), (b, l, s))
BRIDGE_FORWARD(ISC_LONG, isc_vax_integer, (const char* p, short l), (p, l))
BRIDGE_FORWARD(ISC_STATUS, isc_dsql_sql_info, (ISC_STATUS * s, void* st, short il, const char* i, short rl, char* r),
               (s, st, il, i, rl, r))
BRIDGE_FORWARD(ISC_STATUS, fb_cancel_operation, (ISC_STATUS * s, void* db, unsigned short o), (s, db, o))
#undef BRIDGE_FORWARD

/* Taken and not passed on: the Linux client would call a Windows function from its SIGTERM
   handler, and a Windows program gets no SIGTERM. */
ISC_STATUS WINAPI bridge_fb_shutdown_callback(ISC_STATUS* status, void* callback, int mask, void* arg) {
  (void)callback;
  (void)mask;
  (void)arg;
  status[0] = 1;
  status[1] = 0;
  status[2] = 0;
  return 0;
}

void WINAPI bridge_isc_sql_interprete(short code, char* buffer, short length) {
  linux_isc_sql_interprete(code, buffer, length);
}
