/*
 * cycle_rms: RMS of one input over consecutive line-frequency cycles,
 * as a user-defined block for a time-stepping simulation host.
 *
 * The host loads the library, resolves "simuser" by that plain name and
 * calls it once per simulation step:
 *
 *     simuser(time, time_step, inputs, outputs);
 *
 * inputs[0] is the sample of this step; outputs[0] receives the RMS of the
 * most recently closed window (0.0 until the first window with samples
 * closes). Both arrays belong to the host and hold at least one element.
 * The library keeps its state for as long as it stays loaded.
 *
 * Array sizes. A block of n channels (_3ph: 3) reads its samples at
 * inputs[0..n-1] and writes their RMS to outputs[0..n-1]. A block whose
 * windows follow the line does more:
 *  - frequency input (_fin): reads the frequency in Hz at inputs[n] and
 *    writes the frequency of its last closed window to outputs[n]
 *    (1 / its length; 0.0 before the first): n + 1 inputs, n + 1 outputs;
 *  - tracked windows (_track): writes the measured frequency of its last
 *    window to outputs[n]: n inputs, n + 1 outputs.
 * CYCLE_RMS_INPUTS and CYCLE_RMS_OUTPUTS give these counts; the library
 * computes its own from them.
 *
 * The other measurements over the same windows:
 *  - mean and rectified mean (cycle_mean..., cycle_rectified...): as the
 *    RMS blocks, n inputs and n outputs, and the frequency as above
 *    (CYCLE_RMS_MEAN_INPUTS/_OUTPUTS, CYCLE_RMS_RECTIFIED_INPUTS/_OUTPUTS);
 *  - power (cycle_power...), n pairs: inputs[2k] = u_k, inputs[2k+1] = i_k,
 *    then for _fin the frequency (2n + 1 inputs); outputs[6k..6k+5] = P_k,
 *    S_k, N_k, PF_k, U_k, I_k, then with n > 1 the totals P, S, N and PF,
 *    then for _fin and _track the window frequency: 6n outputs, plus 4 when
 *    n > 1, plus 1 when the windows follow the line
 *    (CYCLE_RMS_POWER_INPUTS/_OUTPUTS).
 */
#ifndef CYCLE_RMS_H
#define CYCLE_RMS_H

/* The one place that knows how the export is spelled on each platform.
 * The library is built with CYCLE_RMS_BUILDING defined; a host that links
 * against it directly (rather than loading it) gets the import form. */
#if defined(_WIN32)
#  if defined(CYCLE_RMS_BUILDING)
#    define CYCLE_RMS_API __declspec(dllexport)
#  else
#    define CYCLE_RMS_API __declspec(dllimport)
#  endif
#  define CYCLE_RMS_CALL __cdecl
#else
#  if defined(CYCLE_RMS_BUILDING)
#    define CYCLE_RMS_API __attribute__((visibility("default")))
#  else
#    define CYCLE_RMS_API
#  endif
#  define CYCLE_RMS_CALL
#endif

/* Where a block's windows come from: fixed by the build, a frequency
 * input, or tracked from the signal. */
#define CYCLE_RMS_WINDOW_FIXED 0
#define CYCLE_RMS_WINDOW_INPUT 1
#define CYCLE_RMS_WINDOW_TRACK 2
#define CYCLE_RMS_INPUTS(channels, window) ((channels) + ((window) == CYCLE_RMS_WINDOW_INPUT ? 1 : 0))
#define CYCLE_RMS_OUTPUTS(channels, window) ((channels) + ((window) != CYCLE_RMS_WINDOW_FIXED ? 1 : 0))

/* What a block measures over its windows. */
#define CYCLE_RMS_MEASURE_RMS 0
#define CYCLE_RMS_MEASURE_MEAN 1
#define CYCLE_RMS_MEASURE_RECTIFIED 2
#define CYCLE_RMS_MEASURE_POWER 3
#define CYCLE_RMS_MEAN_INPUTS(channels, window) CYCLE_RMS_INPUTS(channels, window)
#define CYCLE_RMS_MEAN_OUTPUTS(channels, window) CYCLE_RMS_OUTPUTS(channels, window)
#define CYCLE_RMS_RECTIFIED_INPUTS(channels, window) CYCLE_RMS_INPUTS(channels, window)
#define CYCLE_RMS_RECTIFIED_OUTPUTS(channels, window) CYCLE_RMS_OUTPUTS(channels, window)
#define CYCLE_RMS_POWER_INPUTS(pairs, window) (2 * (pairs) + ((window) == CYCLE_RMS_WINDOW_INPUT ? 1 : 0))
#define CYCLE_RMS_POWER_OUTPUTS(pairs, window) \
    (6 * (pairs) + ((pairs) > 1 ? 4 : 0) + ((window) != CYCLE_RMS_WINDOW_FIXED ? 1 : 0))
/* The counts of any measurement. */
#define CYCLE_RMS_MEASURED_INPUTS(measure, channels, window) \
    ((measure) == CYCLE_RMS_MEASURE_POWER ? CYCLE_RMS_POWER_INPUTS(channels, window) : CYCLE_RMS_INPUTS(channels, window))
#define CYCLE_RMS_MEASURED_OUTPUTS(measure, channels, window) \
    ((measure) == CYCLE_RMS_MEASURE_POWER ? CYCLE_RMS_POWER_OUTPUTS(channels, window) : CYCLE_RMS_OUTPUTS(channels, window))

#ifdef __cplusplus
extern "C" {
#endif

/* Type of the export, for hosts that look it up at run time. */
typedef void (CYCLE_RMS_CALL *simuser_fn)(double time, double time_step,
                                          double *inputs, double *outputs);

CYCLE_RMS_API void CYCLE_RMS_CALL simuser(double time, double time_step,
                                          double *inputs, double *outputs);

#ifdef __cplusplus
}
#endif

#endif /* CYCLE_RMS_H */
