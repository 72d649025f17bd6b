/*
 * Joins the items in one pass, choosing each separator by position; no items give an empty text.
 */
#include "common/listing.h"

std::string listedText(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}
