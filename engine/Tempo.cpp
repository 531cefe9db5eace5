// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tempo.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orlune::detail {

namespace {
// Changes the speed of interleaved 16-bit sound by passing it through a filter graph that the
// constructor builds once. push copies samples into timestamped frames for the source filter, and
// drain then empties the sink through emit. flush marks the end of the sound and drains the
// remainder. The graph is kept only when the whole set-up has succeeded, so with a null graph_
// push and flush return true and emit nothing. They do the same once flush has run.
constexpr std::size_t kChunk = 4096; // frames handed to the filter at a time (long silences)

// The factors atempo is chained with: each within its own range, their product the speed.
std::vector<double> tempoSteps(double speed) {
    // A speed of 3.0 gives 2.0 and 1.5; 0.25 gives 0.5 and 0.5. The loops need a finite speed
    // above zero to end, which the constructor's clamp to 0.25 to 4 provides.
    std::vector<double> steps;
    while (speed > 2.0) {
        steps.push_back(2.0);
        speed /= 2.0;
    }
    while (speed < 0.5) {
        steps.push_back(0.5);
        speed /= 0.5;
    }
    steps.push_back(speed);
    return steps;
}
} // namespace

Tempo::Tempo(int channels, int rate, double speed)
    : ch_(std::max(1, channels)), rate_(std::max(1, rate)), speed_(std::clamp(speed, 0.25, 4.0)),
      out_(av_frame_alloc()) {
    av_channel_layout_default(&layout_, ch_);
    char name[64] = {};
    if (!out_ || av_channel_layout_describe(&layout_, name, sizeof name) < 0)
        return;
    // A local owner until the end: an early return frees the graph with its filters and leaves
    // graph_ null, which ok() reports.
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        return;
    graph->nb_threads = 1; // a few frames at a time on the audio thread: no threads of its own
    // Whole numbers and names only in the arguments: the tempo goes in as a number, untouched
    // by the locale's decimal point.
    const std::string rateText = std::to_string(rate_);
    const std::string srcArgs = "time_base=1/" + rateText + ":sample_rate=" + rateText +
                                ":sample_fmt=s16:channel_layout=" + name;
    const std::string formatArgs =
        "sample_fmts=s16:sample_rates=" + rateText + ":channel_layouts=" + name;
    AVFilterContext* src = nullptr;
    AVFilterContext* format = nullptr;
    AVFilterContext* sink = nullptr;
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("abuffer"), "in", srcArgs.c_str(),
                                     nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format",
                                     formatArgs.c_str(), nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                     nullptr, graph.get()) < 0)
        return;
    AVFilterContext* last = src;
    int n = 0;
    for (const double step : tempoSteps(speed_)) {
        const AVFilter* atempo = avfilter_get_by_name("atempo");
        const std::string id = "tempo" + std::to_string(n++);
        AVFilterContext* t =
            atempo ? avfilter_graph_alloc_filter(graph.get(), atempo, id.c_str()) : nullptr;
        // The tempo has to be set between allocating the filter and initialising it, so this
        // filter can't be made by the one-call form used for the others.
        if (!t || av_opt_set_double(t, "tempo", step, AV_OPT_SEARCH_CHILDREN) < 0 ||
            avfilter_init_str(t, nullptr) < 0 || avfilter_link(last, 0, t, 0) < 0)
            return;
        last = t;
    }
    if (avfilter_link(last, 0, format, 0) < 0 || avfilter_link(format, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0)
        return;
    src_ = src;
    sink_ = sink;
    graph_ = std::move(graph);
}

Tempo::~Tempo() {
    av_channel_layout_uninit(&layout_);
}

bool Tempo::drain(const Emit& emit) {
    for (;;) {
        const int ret = av_buffersink_get_frame(sink_, out_.get());
        if (ret < 0)
            return true; // wants more, or ended
        const bool more =
            out_->nb_samples <= 0 || emit(reinterpret_cast<const std::int16_t*>(out_->data[0]),
                                          static_cast<std::size_t>(out_->nb_samples));
        // Released before the result is looked at, so out_ is ready for reuse even when emit says
        // stop. The samples given to emit are therefore valid only during that call.
        av_frame_unref(out_.get());
        if (!more)
            return false;
    }
}

bool Tempo::push(const std::int16_t* frames, std::size_t count, const Emit& emit) {
    if (!graph_ || flushed_)
        return true;
    while (count > 0) {
        // 10000 frames go in as 4096, 4096 and 1808, with the sink drained after each.
        const std::size_t n = std::min(count, kChunk);
        FramePtr f(av_frame_alloc());
        if (!f)
            return true;
        f->nb_samples = static_cast<int>(n);
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = rate_;
        // The source's time base is 1/rate, so a timestamp is simply a count of frames.
        f->pts = taken_;
        if (av_channel_layout_copy(&f->ch_layout, &layout_) < 0 ||
            av_frame_get_buffer(f.get(), 0) < 0)
            return true;
        const std::size_t bytes = n * static_cast<std::size_t>(ch_) * sizeof(std::int16_t);
        if (frames) {
            std::memcpy(f->data[0], frames, bytes);
            // The pointer moves in samples, not frames: 4096 stereo frames advance it by 8192.
            frames += n * static_cast<std::size_t>(ch_);
        } else {
            std::memset(f->data[0], 0, bytes);
        }
        taken_ += static_cast<std::int64_t>(n);
        count -= n;
        // The source takes over the frame's buffer reference, so each pass needs a frame of its
        // own.
        if (av_buffersrc_add_frame(src_, f.get()) < 0)
            return true;
        if (!drain(emit))
            return false;
    }
    return true;
}

bool Tempo::flush(const Emit& emit) {
    if (!graph_ || flushed_)
        return true;
    flushed_ = true;
    // A null frame signals the end of the stream, which makes atempo let go of the samples it
    // still holds.
    if (av_buffersrc_add_frame(src_, nullptr) < 0)
        return true;
    return drain(emit);
}

} // namespace orlune::detail
