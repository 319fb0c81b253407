/*
 * Times localization work on synthetic input and measures the heap its structures hold.
 * Construction and seeding come before the first clock reading, the repeated operation runs
 * between two readings, and the result is the total for all repetitions rather than an average.
 * The map and observation builders are deterministic, so runs with the same arguments get the same
 * input. Particle counts given to a filter or service are raised to a minimum first, so a zero or
 * negative count still runs.
 */
#include "localization_hooks.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "libvorn/localization/deviates.h"
#include "libvorn/localization/localization.h"
#include "libvorn/localization/map_geometry.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/service_recording.h"
#include "libvorn/localization/surface_index.h"

namespace libvorn::localization::bench {
namespace {

// Work handed to another thread does not show up in this clock. Only the difference between two
// readings is meaningful; a reading of 2 s and 500,000,000 ns gives 2.5.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr float kTableWidth_cm = 300.0f;
constexpr float kTableHeight_cm = 200.0f;

// Short lines and walls (up to 15 cm) spread over the table, alternating; a fixed seed.
map::WorldMap tableMap(int segments) {
    map::WorldMap table{kTableWidth_cm, kTableHeight_cm, {}};
    std::mt19937 engine(2024);
    std::uniform_real_distribution<float> x(0.0f, kTableWidth_cm);
    std::uniform_real_distribution<float> y(0.0f, kTableHeight_cm);
    std::uniform_real_distribution<float> step(-15.0f, 15.0f);
    // Even indices give lines and odd ones walls, so 3 segments are two lines and one wall. A
    // count of zero or less leaves the map empty.
    for (int i = 0; i < segments; ++i) {
        // The draws happen in a fixed order: these two statements first, then the braced list
        // below, which C++ evaluates left to right. Reordering them would change the map and make
        // timings incomparable with earlier ones. An end point may lie past the edge: x1 = 295
        // with a step of 10 ends at 305 on a 300 cm table.
        const float x1 = x(engine);
        const float y1 = y(engine);
        const std::uint8_t kind = i % 2 == 0 ? kLineSegment : kWallSegment;
        table.segments.push_back(
            {kind, x1, y1, x1 + step(engine), y1 + step(engine), kind == kLineSegment ? 2.0f : 3.0f});
    }
    return table;
}

Observation observation(int readings) {
    Observation o;
    o.pose = {1.2f, 0.9f, 0.0f, 0.4f};
    o.sigma = {0.02, 0.02, 0.05};
    using SK = Observation::SurfaceKind;
    const Observation::SurfaceMeasurement all[] = {
        {SK::LINE, {8, 0}, true, 1.0},
        {SK::LINE, {-8, 0}, false, 1.0},
        {SK::WALL, {0, 9}, false, 2.0},
        {SK::WALL, {0, -9}, true, 2.0},
    };
    // The clamp keeps the index inside the four-entry array: 7 readings give 4 and -1 gives none.
    // Entries are taken in order, so 2 readings means lines only and walls start with the third.
    for (int i = 0; i < std::clamp(readings, 0, 4); ++i) {
        o.surface_measurements.push_back(all[i]);
    }
    return o;
}

// Bytes allocated from the heap, including large blocks served by mmap.
struct StillOdometry final : odometry::IOdometry {
    foundation::Pose getPose() override { return {0.5f, 0.5f, 0.0f, 0.0f}; }
};

// The figures cover the process, not one object, so they are useful only as a before and after
// difference with nothing else allocating in between.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

double propagateSeconds(int n, int reps) {
    LocalizationConfig config;
    config.particle_count = std::max(n, 1);
    ParticleFilter filter(config);
    filter.seedAround({}, 0.01, 0.01, 0.01);
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r) {
        filter.propagate(0.0f, 0.0f, 0.0f);
    }
    const double elapsed = threadSeconds() - start;
    volatile float sink = filter.estimate().x;  // keep the work observable
    (void)sink;
    return elapsed;
}

// Here n is not raised to 1, so n = 0 times only the construction of the deviates. With n = 1000
// and reps = 10 the loop makes 30,000 draws.
double deviatesSeconds(int n, int reps) {
    Mt19937 engine(LocalizationConfig{}.rng_seed);
    float sum = 0.0f;
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r) {
        // Built inside the timed loop, so constructing them once per repetition counts towards the
        // floor.
        NormalDeviate draw_x(0.002), draw_y(0.002), draw_heading(0.01);
        for (int i = 0; i < n; ++i) {
            sum += static_cast<float>(draw_x(engine));
            sum += static_cast<float>(draw_y(engine));
            sum += static_cast<float>(draw_heading(engine));
        }
    }
    const double elapsed = threadSeconds() - start;
    // Storing the sum in a volatile keeps the optimiser from dropping the draws.
    volatile float sink = sum;
    (void)sink;
    return elapsed;
}

double observeSeconds(int segments, int readings, int n, int reps, double false_reading_probability) {
    LocalizationConfig config;
    config.particle_count = std::max(n, 1);
    Robustness robustness;
    robustness.false_reading_probability = false_reading_probability;
    ParticleFilter filter(config, tableMap(segments), {}, robustness);
    const Observation o = observation(readings);
    // The cloud is seeded around the very pose that the observation reports, so the updates start
    // from particles that agree with it.
    filter.seedAround(o.pose, 0.01, 0.01, 0.01);
    filter.update(o);  // scratch allocated
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r) {
        filter.update(o);
    }
    const double elapsed = threadSeconds() - start;
    volatile float sink = filter.estimate().x;
    (void)sink;
    return elapsed;
}

double tickSeconds(int n, int reps, bool robot_frame) {
    LocalizationConfig config;
    config.particle_count = std::max(n, 1);
    Robustness robustness;
    robustness.motion_frame = robot_frame ? MotionFrame::kRobot : MotionFrame::kTable;
    Localization service(std::make_shared<StillOdometry>(), config, std::nullopt, TickSource::kCaller, {}, robustness);
    service.tick();  // seeds
    const double start = threadSeconds();
    for (int r = 0; r < reps; ++r) {
        service.tick();
    }
    // The clock is read before the service is destroyed, so its teardown is not counted.
    return threadSeconds() - start;
}

double tickWallSeconds(int n, int reps, const std::optional<std::string>& record_path) {
    LocalizationConfig config;
    // Counts below kMinParticleCount are raised to it, whereas tickSeconds raises them only to 1;
    // for small n the two hooks may therefore time clouds of different sizes.
    config.particle_count = std::max(n, kMinParticleCount);
    Localization service(std::make_shared<StillOdometry>(), config, std::nullopt, TickSource::kCaller);
    if (record_path) {
        libvorn::localization::startRecording(service, *record_path);
    }
    service.tick();  // seeds
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        service.tick();
    }
    // Taken before stopRecording, so the time spent ending a recording stays out of the result.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    libvorn::localization::stopRecording(service);
    return elapsed.count();
}

IndexCost indexCost(int segments) {
    const map::WorldMap table = tableMap(segments);
    const double start = threadSeconds();
    const SurfaceIndex index(table);
    // Braced initialisers are evaluated left to right, so the clock is read before memoryBytes
    // runs and its cost is not included.
    return {threadSeconds() - start, index.memoryBytes()};
}

double filterBytesPerParticle(int n) {
    LocalizationConfig config;
    config.particle_count = std::max(n, 1);
    config.resample_effective_sample_ratio = 1.0;  // the update resamples: every scratch buffer in use
    const std::size_t before = heapInUse();
    double bytes = 0.0;
    {
        ParticleFilter filter(config);
        filter.seedAround({}, 0.01, 0.01, 0.01);
        filter.propagate(0.01f, 0.0f, 0.0f);
        filter.update(observation(0));
        // Read inside the block, while the filter still owns its buffers; after the closing brace
        // they would be freed and the difference lost.
        bytes = static_cast<double>(heapInUse() - before);
    }
    // Divides by the raised count, not by n, so n = 0 cannot divide by zero. Fixed allocations are
    // spread over the particles too: 640,000 bytes at 10,000 particles gives 64.
    return bytes / static_cast<double>(config.particle_count);
}

}  // namespace libvorn::localization::bench
