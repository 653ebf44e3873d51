// Display language: the table of language names and the language of section "Locale".
#pragma once

#include <cstddef>
#include <cstdint>

struct LanguageRow {
    const char *Name;
    uint32_t Code; // bit 30 set, the Windows language identifier in bits 0..15
};

// The language table, in the order names are compared; *count receives its rows.
const LanguageRow *LanguageTable(size_t *count);

// Hands the language of section "Locale" to the platform.  1 when none is configured
// or it was set, 0 for an unknown name.
int32_t ApplyDisplayLanguage();
