// OX_TR marks a German text for translation where it is declared (in a
// table, an array, a structure, a text handed on through variables) without
// translating it: the code translates it where it shows it, and the check of
// the language tables finds it here.
#pragma once

#define OX_TR(german) german
