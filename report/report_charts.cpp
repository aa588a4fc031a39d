/*
 * Writes the report's three SVG charts straight to the stream: records per hour stacked by result,
 * fail records per setting, and a histogram of cycle times. Bar heights are scaled against a value
 * axis whose top is rounded up to a whole step of 1, 2 or 5 times a power of ten. Each bar carries
 * a title with its range and count. A short paragraph stands in for an empty chart, except for the
 * narrow hourly one.
 */
#include "report/report_charts.h"

#include <algorithm>
#include <cmath>

// These are indexed by log result. print_field_chart uses the LOG_FAIL entry for its bars.
const char *const RESULT_COLOURS[LOG_RESULT_COUNT] = {"#2e7d32", "#c62828", "#ef8f00", "#8a8a8a"};
const char *const AFTER_BREAK_COLOUR = "#7b1fa2";

namespace {

// Longer spans are grouped several hours to a bar, so no more than 48 bars are drawn.
const int MAX_BARS = 48;
const int HISTOGRAM_BINS = 20;

// The plot area inside a chart's viewBox.
struct plot_frame {
    double left, top, width, height;
};

// 1, 2 or 5 times a power of ten, so that about four steps reach top.
double nice_step(double top)
{
    if (top <= 0)
        return 1;
    // For example, with top 37, rough is 9.25 and power is 1. 10 is the first factor at or above
    // rough, so the step is 10 and four steps reach 40.
    const double rough = top / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough)
            return factor * power;
    }
    return 10 * power;
}

void open_svg(std::FILE *out, int width, int height, const char *label, const char *css_class)
{
    std::fprintf(out,
                 "<svg class=\"%s\" viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"%s\" "
                 "xmlns=\"http://www.w3.org/2000/svg\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 css_class, width, height, label);
}

// Horizontal grid lines with their values on the left, up to top (a whole step).
double print_value_axis(std::FILE *out, const plot_frame &frame, double largest)
{
    const double step = nice_step(largest);
    // std::max keeps top at least one step. An all-zero chart still gets a 0-to-1 axis, and values
    // divided by top never divide by zero.
    const double top = std::max(step, std::ceil(largest / step) * step);
    // Half a step of slack lets the line at top itself be drawn despite rounding in the repeated
    // additions.
    for (double value = 0; value <= top + step / 2; value += step) {
        // SVG's y grows downward, so value 0 sits on the frame's bottom edge and top on its upper
        // edge.
        const double y = frame.top + frame.height - value / top * frame.height;
        std::fprintf(out,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#555\">%g</text>\n",
                     frame.left, y, frame.left + frame.width, y, frame.left - 6, y + 4, value);
    }
    return top;
}

void print_bar(std::FILE *out, double x, double y, double width, double height, const char *colour,
               const char *title)
{
    std::fprintf(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>%s</title></rect>\n",
                 x, y, width, height, colour, title);
}

struct hour_bar {
    std::int64_t first_hour = 0;
    std::uint64_t by_result[LOG_RESULT_COUNT] = {};
    std::uint64_t total = 0;
    std::uint64_t after_break = 0;
};

std::vector<hour_bar> hour_bars(const shift_stats &stats, std::int64_t &hours_per_bar)
{
    // by_hour must not be empty, and print_hourly_chart returns before calling this when it is.
    // Its keys are ordered, so begin and rbegin give the first and last hour.
    const std::int64_t first = stats.by_hour.begin()->first;
    const std::int64_t hours = stats.by_hour.rbegin()->first - first + 1;
    // For 100 hours, ceil(100/48) gives 3 hours per bar and ceil(100/3) gives 34 bars. Hours with
    // no records still get their place in a bar.
    hours_per_bar = (hours + MAX_BARS - 1) / MAX_BARS;
    std::vector<hour_bar> bars(static_cast<std::size_t>((hours + hours_per_bar - 1) / hours_per_bar));
    for (std::size_t i = 0; i < bars.size(); i++)
        bars[i].first_hour = first + static_cast<std::int64_t>(i) * hours_per_bar;
    for (const auto &hour : stats.by_hour) {
        hour_bar &bar = bars[static_cast<std::size_t>((hour.first - first) / hours_per_bar)];
        for (int r = 0; r < LOG_RESULT_COUNT; r++)
            bar.by_result[r] += hour.second.by_result[r];
        bar.total += hour.second.records;
        bar.after_break += hour.second.after_break;
    }
    return bars;
}

// "12-12 20:00" under a bar: the date only where it changes.
void print_hour_label(std::FILE *out, double x, double y, std::int64_t hour, bool with_date)
{
    char time[LOG_TIME_SIZE];
    format_log_time(hour * 3600, time);
    std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%.5s</text>\n", x, y,
                 time + 11);
    if (with_date)
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%.10s</text>\n", x,
                     y + 14, time);
}

} // namespace

void print_hourly_chart(std::FILE *out, const shift_stats &stats, bool narrow)
{
    if (stats.by_hour.empty()) {
        if (!narrow)
            std::fputs("<p class=\"none\">No records.</p>\n", out);
        return;
    }
    std::int64_t hours_per_bar = 1;
    const std::vector<hour_bar> bars = hour_bars(stats, hours_per_bar);
    std::uint64_t largest = 0;
    for (const hour_bar &bar : bars)
        largest = std::max(largest, bar.total);
    // A phone's is drawn narrower, so that its labels keep their size.
    const plot_frame frame = narrow ? plot_frame{36, 12, 314, 190} : plot_frame{40, 12, 520, 190};
    open_svg(out, narrow ? 360 : 570, 242, "Records per hour by result", narrow ? "chart narrow" : "chart wide");
    const double top = print_value_axis(out, frame, static_cast<double>(largest));
    // Each bar gets an equal slot. The bar fills the middle 80%, set in 10% from the slot's left
    // edge.
    const double slot = frame.width / static_cast<double>(bars.size());
    const std::size_t labels = narrow ? 4 : 6;
    // With 34 bars and 6 labels, every 6th bar is labelled: bars 0, 6 and so on up to 30.
    const std::size_t label_every = (bars.size() + labels - 1) / labels;
    int last_day = -1;
    for (std::size_t i = 0; i < bars.size(); i++) {
        const hour_bar &bar = bars[i];
        const double x = frame.left + slot * static_cast<double>(i) + slot * 0.1;
        double y = frame.top + frame.height;
        char time[LOG_TIME_SIZE];
        format_log_time(bar.first_hour * 3600, time);
        // Results stack upward from the base in index order, each segment's height scaled by the
        // axis top.
        for (int r = 0; r < LOG_RESULT_COUNT; r++) {
            if (bar.by_result[r] == 0)
                continue;
            const double height = static_cast<double>(bar.by_result[r]) / top * frame.height;
            y -= height;
            char title[96];
            std::snprintf(title, sizeof title, "%.13s:00Z, %lld h: %llu %s", time,
                          static_cast<long long>(hours_per_bar), print_count(bar.by_result[r]), LOG_RESULT_NAMES[r]);
            print_bar(out, x, y, slot * 0.8, height, RESULT_COLOURS[r], title);
        }
        // When any record in the bar came after a break in its chain, a strip just under the axis
        // spans the whole slot.
        if (bar.after_break > 0)
            std::fprintf(out,
                         "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"4\" fill=\"%s\"><title>%llu records "
                         "after a break in their chain</title></rect>\n",
                         frame.left + slot * static_cast<double>(i), frame.top + frame.height + 1, slot,
                         AFTER_BREAK_COLOUR, print_count(bar.after_break));
        if (i % label_every == 0) {
            // Dividing the hour number by 24 gives a day number, so the date is printed under the
            // first labelled bar of each new day.
            const int day = static_cast<int>(bar.first_hour / 24);
            print_hour_label(out, x + slot * 0.4, frame.top + frame.height + 16, bar.first_hour, day != last_day);
            last_day = day;
        }
    }
    std::fputs("</svg>\n", out);
    if (hours_per_bar > 1)
        std::fprintf(out, "<p class=\"note\">Each bar is %lld hours.</p>\n", static_cast<long long>(hours_per_bar));
}

void print_field_chart(std::FILE *out, const shift_stats &stats)
{
    std::uint64_t largest = 0;
    for (const std::uint64_t failures : stats.failures_by_field)
        largest = std::max(largest, failures);
    // All counts are zero, so no setting failed and no chart is drawn.
    if (largest == 0) {
        std::fputs("<p class=\"none\">No setting failed.</p>\n", out);
        return;
    }
    const double left = 80, width = 250, row = 32;
    // The chart's height is one 32-unit row per field plus 8 of margin.
    const int height = static_cast<int>(row * static_cast<double>(LOG_FIELD_COUNT) + 8);
    open_svg(out, 380, height, "Fail records by setting", "chart");
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        const double y = 4 + row * i;
        // Lengths are relative to the largest count, whose bar spans the full 250.
        const double length = static_cast<double>(stats.failures_by_field[i]) / static_cast<double>(largest) * width;
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#333\">%s</text>\n", left - 8,
                     y + 17, LOG_FIELD_LABELS[i]);
        char title[64];
        std::snprintf(title, sizeof title, "%s: %llu", LOG_FIELD_LABELS[i], print_count(stats.failures_by_field[i]));
        // A field with no failures still gets a one-unit sliver, so every row shows a bar.
        print_bar(out, left, y + 4, std::max(length, 1.0), row - 10, RESULT_COLOURS[LOG_FAIL], title);
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#333\">%llu</text>\n", left + length + 6, y + 17,
                     print_count(stats.failures_by_field[i]));
    }
    std::fputs("</svg>\n", out);
}

void print_cycle_histogram(std::FILE *out, const shift_stats &stats)
{
    const cycle_histogram &secs = stats.cycle_secs;
    if (secs.count() == 0) {
        std::fputs("<p class=\"none\">No record gives its cycle time (older logs).</p>\n", out);
        return;
    }
    // Times are counted to the tenth: a narrower bar would show nothing more.
    const double bin_width = std::max(nice_step(secs.quantile(0.99) * 4 / HISTOGRAM_BINS), 0.1);
    // llround turns the width back into a whole number of tenths, so 2 s becomes 20 tenths.
    const auto tenths_per_bin = static_cast<std::size_t>(std::llround(bin_width * 10));
    std::uint64_t bins[HISTOGRAM_BINS] = {};
    secs.for_each_bin([&](std::size_t tenths, std::uint64_t how_many) {
        // Times past the last bin are added to it, which is why its title reads "and over".
        bins[std::min<std::size_t>(tenths / tenths_per_bin, HISTOGRAM_BINS - 1)] += how_many;
    });
    std::uint64_t largest = 0;
    for (const std::uint64_t bin : bins)
        largest = std::max(largest, bin);
    const plot_frame frame = {40, 12, 328, 170};
    open_svg(out, 380, 214, "Cycle times", "chart");
    const double top = print_value_axis(out, frame, static_cast<double>(largest));
    const double slot = frame.width / HISTOGRAM_BINS;
    for (int i = 0; i < HISTOGRAM_BINS; i++) {
        const double height = static_cast<double>(bins[i]) / top * frame.height;
        char title[96];
        if (i == HISTOGRAM_BINS - 1)
            std::snprintf(title, sizeof title, "%g s and over: %llu", bin_width * i, print_count(bins[i]));
        else
            std::snprintf(title, sizeof title, "%g to %g s: %llu", bin_width * i, bin_width * (i + 1),
                          print_count(bins[i]));
        if (bins[i] > 0)
            print_bar(out, frame.left + slot * i + 1, frame.top + frame.height - height, slot - 2, height, "#3f6ea8",
                      title);
        // Every fifth bin's left edge is labelled with its start in seconds.
        if (i % 5 == 0)
            std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%g</text>\n",
                         frame.left + slot * i, frame.top + frame.height + 16, bin_width * i);
    }
    std::fprintf(out,
                 "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#555\">&#8805;%g s</text>\n</svg>\n",
                 frame.left + frame.width, frame.top + frame.height + 30, bin_width * (HISTOGRAM_BINS - 1));
}
