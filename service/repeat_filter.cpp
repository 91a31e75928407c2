/*
 * Finds the text's slot under one lock, then either counts the text as held back or returns it
 * with the count gathered since its last showing.
 */
#include "repeat_filter.h"

namespace {

constexpr auto kQuietPeriod = std::chrono::seconds(1);

// The text with the count put before its line end.
std::string withCount(const std::string& text, unsigned long heldBack) {
    const bool endsLine = !text.empty() && text.back() == '\n';
    std::string counted = endsLine ? text.substr(0, text.size() - 1) : text;
    counted += " (" + std::to_string(heldBack) + " more not shown)";
    if (endsLine) counted += '\n';
    return counted;
}

}  // namespace

RepeatFilter::Recent& RepeatFilter::slotFor(const std::string& text) {
    Recent* oldest = &recent_[0];
    for (Recent& recent : recent_) {
        if (recent.text == text) return recent;
        if (recent.shown < oldest->shown) oldest = &recent;
    }
    *oldest = Recent{text, Clock::time_point::min(), 0};
    return *oldest;
}

std::optional<std::string> RepeatFilter::pass(const std::string& text, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(lock_);
    Recent& recent = slotFor(text);
    // min() marks a text not yet shown; it is tested first because subtracting it from now would
    // overflow.
    if (recent.shown != Clock::time_point::min() && now - recent.shown < kQuietPeriod) {
        // shown stays unchanged, so repeats 0.2 and 0.6 s after a showing are held and one at 1 s
        // prints with 2.
        ++recent.heldBack;
        return std::nullopt;
    }
    const unsigned long heldBack = recent.heldBack;
    recent.shown = now;
    recent.heldBack = 0;
    return heldBack == 0 ? text : withCount(text, heldBack);
}
