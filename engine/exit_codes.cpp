/*
 * Gives each result code the short name that results show for it, as a string literal that the
 * caller need not free.
 */
#include "engine/exit_codes.h"

const char* ResultCodeName(int code) {
    switch (code) {
    case EXIT_OK:
        return "success";
    case EXIT_USAGE:
        return "usage error";
    case EXIT_NO_ANSWER:
        return "no answer";
    case EXIT_WRONG_CARD:
        return "wrong card";
    case EXIT_CARD_REFUSED:
        return "card refused";
    case EXIT_FILE:
        return "file error";
    case EXIT_VERIFY_MISMATCH:
        return "verify mismatch";
    case EXIT_NOT_READ_BACK:
        return "stored, not read back";
    case EXIT_SOME_CARDS_FAILED:
        return "some cards failed";
    case EXIT_INTERRUPTED:
        return "interrupted";
    // Codes without a case above, unknown ones included, end here, so the result is never null.
    default:
        return "failure";
    }
}
