// The registry: keys under HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT with
// typed values, kept in one text file (see registry_text.h) that every
// process of the user shares. The file is QAV_REGISTRY, by default
// "$XDG_CONFIG_HOME/qav/registry.reg" (XDG_CONFIG_HOME defaults to
// "~/.config"). Changes of other processes are seen at the next call. Writes
// are made under a lock ("<file>.lock") and appended to a journal beside the
// file ("<file>.journal"), which is folded into the file atomically when it
// grows and when the process that wrote it flushes. Volatile keys
// live in this process only. Where the store has no key of its own, a few
// built-in read-only keys answer (registry_defaults.h: the ".html"
// association). All calls are thread-safe.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

using DWORD = uint32_t;
using LONG = int32_t;
using BYTE = unsigned char;
using REGSAM = uint32_t;
struct HKEY__;
using HKEY = HKEY__*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_REGISTRY_QUOTA_LIMIT = 613;  // the store would grow past what can be loaded
constexpr LONG ERROR_BADDB = 1009;  // the store file cannot be read as a store
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_CHILD_MUST_BE_VOLATILE = 1021;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// subKey may name several levels ("a\b\c"); every missing level is made.
// disposition (may be null) receives REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. className and security are ignored.
LONG RegCreateKeyExA(HKEY parent, const char* subKey, DWORD reserved, const char* className,
                     DWORD options, REGSAM access, const void* security, HKEY* result,
                     DWORD* disposition);
LONG RegOpenKeyExA(HKEY parent, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);

// nameSize: in, the buffer's size in bytes; out, the name's length without
// its terminator. A short buffer gives ERROR_MORE_DATA. Subkeys enumerate
// in case-folded name order; values in the order they were made.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                   char* className, DWORD* classSize, void* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);

// With data null, *dataSize receives the value's size. With a buffer too
// small, ERROR_MORE_DATA and *dataSize receives the size needed. The bytes
// are returned exactly as stored (a REG_SZ need not end in a zero).
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, const char* valueName);
// A write (a value set, a key made) that would make the store file or its
// journal larger than a load reads (64 MiB) fails with
// ERROR_REGISTRY_QUOTA_LIMIT and changes nothing.
// Fails with ERROR_ACCESS_DENIED when the key has subkeys.
LONG RegDeleteKeyA(HKEY parent, const char* subKey);

// Folds this process's writes into the store file and syncs it to disk.
// Done by itself at exit and when the library is unloaded.
void RegistryFlush();

// The store file in use now.
std::string RegistryStorePath();
// Why the store file last failed to load (ERROR_BADDB), empty otherwise.
std::string RegistryStoreProblem();

}  // namespace platform
