// The FMI 3.0 co-simulation interface of the model: every function the
// standard declares, exported under its plain name. Those a co-simulation
// FMU without events, clocks or derivatives has no use for log and return
// fmi3Error.
#include "cycle_rms.h"
#include "fmi3_api.h"
#include "model.h"

// Gives the plain FMI names C linkage and the export and calling convention macros in one place.
// The definitions below pick these up from the earlier declaration, provided that their parameter
// types match the list in fmi3_api.h; otherwise they would be new C++ overloads under mangled
// names.
#define CYCLE_RMS_DECLARE_EXPORT(name, result, parameters) \
    extern "C" CYCLE_RMS_API result CYCLE_RMS_CALL name parameters;
// Keep this above the definitions: a function first declared with C++ linkage can't be given C
// linkage afterwards.
CYCLE_RMS_FMI3_FUNCTIONS(CYCLE_RMS_DECLARE_EXPORT)

using namespace cycle_rms::fmu;

namespace {

// Guards the cast in to_fmi. Only ok and error are compared, so any further Status value returned
// through it must be checked against fmi3Status in the same way.
static_assert(static_cast<int>(Status::ok) == fmi3OK && static_cast<int>(Status::error) == fmi3Error);
fmi3Status to_fmi(Status s) { return static_cast<fmi3Status>(s); }

// The unnamed parameter is the instance name. The FMI 3.0 logger has no place for it, but it stays
// in the signature so that report2 and report3 can be passed to the shared code alike.
void report3(LogCallback callback, void *environment, const char *, Severity severity, const char *message)
{
    // A null logger means the importer wants no messages; the failed call still returns its
    // status.
    if (!callback) return;
    const bool error = severity == Severity::error;
    // The message goes in directly, without the "%s" that report2 needs: the FMI 3.0 logger takes
    // finished text, so a percent sign in it has no special meaning. The cast undoes the one in
    // generic.
    reinterpret_cast<fmi3LogMessageCallback>(callback)(environment, error ? fmi3Error : fmi3Warning,
                                                       error ? "logStatusError" : "logStatusWarning", message);
}

// Hides the logger's type so that the shared code can carry loggers of both standards. The result
// may only be called after casting it back, as report3 does, so the two have to be passed
// together.
LogCallback generic(fmi3LogMessageCallback callback) { return reinterpret_cast<LogCallback>(callback); }

} // namespace

// Every function below that takes an instance starts with this.
#define SELF                                                                                                    \
    Instance *in = static_cast<Instance *>(instance);                                                           \
    if (!in) return fmi3Error

// Serves as a complete function body and needs the parameter to be called instance. SELF runs
// first, so not_supported gets an instance that isn't null. fmi2.cpp defines SELF under the same
// name but with another parameter and status, so the two sources can't be merged into one
// translation unit as they stand.
#define NOT_SUPPORTED                                                                                           \
    SELF;                                                                                                       \
    return to_fmi(not_supported(in, __func__))

// Takes no instance, so an importer can ask before it creates one.
const char *fmi3GetVersion(void) { return "3.0"; }

// In FMI 3.0 loggingOn switches all logging: with it off, the FMU does not
// call the logger at all (bad calls still return fmi3Error).
fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                               const fmi3String categories[])
{
    SELF;
    // The categories are dealt with first, while in->logging still has its old value. If they are
    // refused, the function returns here and the switch stays as it was. Any status other than ok
    // becomes fmi3Error.
    if (set_debug_logging(*in, __func__, nCategories, categories) != Status::ok) return fmi3Error;
    // Only this standard changes the switch after creation; fmi2SetDebugLogging ignores its flag.
    in->logging = loggingOn;
    return fmi3OK;
}

// Exported because the standard declares it, but it only refuses. No Instance exists to hold the
// logger settings, so logger, environment and loggingOn are passed along for the one message.
fmi3Instance fmi3InstantiateModelExchange(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean loggingOn,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage)
{
    return refuse_instance(__func__, "not supported: cycle_rms is a co-simulation FMU", report3,
                           generic(logMessage), instanceEnvironment, loggingOn);
}

// Turns down what the FMU can't do before anything is created: event mode first, then intermediate
// variables. Only then do the name and token go to instantiate. The resource path, visible, early
// return and the intermediate update callback are ignored.
fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken, fmi3String,
                                         fmi3Boolean, fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean,
                                         const fmi3ValueReference[], size_t nRequiredIntermediateVariables,
                                         fmi3InstanceEnvironment instanceEnvironment,
                                         fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback)
{
    // Refused rather than ignored, because an importer that asked for event mode would go on to
    // call fmi3EnterEventMode and fmi3EnterStepMode, which return fmi3Error here.
    if (eventModeUsed)
        return refuse_instance(__func__, "eventModeUsed is true, but this co-simulation FMU has no event mode", report3,
                               generic(logMessage), instanceEnvironment, loggingOn);
    // Only the count is looked at. With a count of 0 the array is not touched and may be null; a
    // count of 1 is already refused, whichever variable it names.
    if (nRequiredIntermediateVariables > 0)
        return refuse_instance(__func__, "requiredIntermediateVariables: no variable of this FMU has intermediate access",
                               report3, generic(logMessage), instanceEnvironment, loggingOn);
    // The true stands where fmi2Instantiate passes false; otherwise both standards create their
    // instances through the same call. Here loggingOn is the importer's choice, not a constant.
    return instantiate(__func__, instanceName, instantiationToken, true, report3, generic(logMessage),
                       instanceEnvironment, loggingOn);
}

// The clock update and preemption callbacks have no names because they are neither stored nor
// called.
fmi3Instance fmi3InstantiateScheduledExecution(fmi3String, fmi3String, fmi3String, fmi3Boolean,
                                               fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage, fmi3ClockUpdateCallback,
                                               fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback)
{
    return refuse_instance(__func__, "not supported: cycle_rms is a co-simulation FMU", report3,
                           generic(logMessage), instanceEnvironment, loggingOn);
}

// Returns nothing, so SELF and its fmi3Error don't fit; the pointer is handed on without a null
// check.
void fmi3FreeInstance(fmi3Instance instance) { free_instance(static_cast<Instance *>(instance)); }

fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean, fmi3Float64, fmi3Float64 startTime,
                                       fmi3Boolean, fmi3Float64)
{
    SELF;
    // The start time arrives with this call, so nothing has to be kept from an earlier one as in
    // FMI 2.0. It is passed on as it comes, and tolerance and stop time are ignored.
    return to_fmi(enter_initialization(*in, __func__, startTime));
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance instance)
{
    SELF;
    return to_fmi(exit_initialization(*in, __func__));
}

// Can't be reached in a valid sequence of calls, since fmi3InstantiateCoSimulation refuses event
// mode.
fmi3Status fmi3EnterEventMode(fmi3Instance instance) { NOT_SUPPORTED; }

fmi3Status fmi3Terminate(fmi3Instance instance)
{
    SELF;
    return to_fmi(terminate(*in, __func__));
}

fmi3Status fmi3Reset(fmi3Instance instance)
{
    SELF;
    return to_fmi(reset(*in, __func__));
}

fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          fmi3Float64 values[], size_t nValues)
{
    SELF;
    // Both counts are passed on, because FMI 3.0 lets an array variable take several values for
    // one reference. Comparing them is left to the shared code; nothing is checked here but the
    // instance.
    return to_fmi(get_float64(*in, __func__, valueReferences, nValueReferences, values, nValues));
}

fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          const fmi3Float64 values[], size_t nValues)
{
    SELF;
    return to_fmi(set_float64(*in, __func__, valueReferences, nValueReferences, values, nValues));
}

// Enumerations are read and written as Int64, as is refresh (an Int64).
fmi3Status fmi3GetInt64(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Int64 values[], size_t nValues)
{
    SELF;
    // The same shared function fills an int buffer for FMI 2.0 and an fmi3Int64 buffer here, so a
    // change to it has to work for both element types.
    return to_fmi(get_enumeration(*in, __func__, valueReferences, nValueReferences, values, nValues));
}

fmi3Status fmi3SetInt64(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Int64 values[], size_t nValues)
{
    SELF;
    return to_fmi(set_enumeration(*in, __func__, valueReferences, nValueReferences, values, nValues));
}

fmi3Status fmi3GetBoolean(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          fmi3Boolean values[], size_t nValues)
{
    SELF;
    // FMI 3.0 has a real C bool where FMI 2.0 has an int, so the two callers of get_boolean pass
    // arrays with different element sizes.
    return to_fmi(get_boolean(*in, __func__, valueReferences, nValueReferences, values, nValues));
}

fmi3Status fmi3SetBoolean(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          const fmi3Boolean values[], size_t nValues)
{
    SELF;
    return to_fmi(set_boolean(*in, __func__, valueReferences, nValueReferences, values, nValues));
}

// The types the model has no variables of.
#define NO_VARIABLES(fn, value_type, type_name)                                                                 \
    fmi3Status fn(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,   \
                  value_type, size_t)                                                                           \
    {                                                                                                           \
        SELF;                                                                                                   \
        return to_fmi(no_variables_of_type(*in, __func__, type_name, valueReferences, nValueReferences));       \
    }
// Builds both names and the text from one word: Float32 gives fmi3GetFloat32 with an fmi3Float32
// pointer, fmi3SetFloat32 with a const one, and "a Float32" for the message. A pointer parameter
// is the same type to C++ as the array parameter of a declaration, so these still match the
// exported ones.
#define NO_VARIABLES_GET_SET(type)                                                                              \
    NO_VARIABLES(fmi3Get##type, fmi3##type *, "a " #type)                                                       \
    NO_VARIABLES(fmi3Set##type, const fmi3##type *, "a " #type)
// No semicolon follows, as each line expands to two whole functions. Float64, Int64 and Boolean
// are absent because they have working functions above. If the model gains a variable of a type
// listed here, take that line out and write the pair by hand, or the functions are defined twice.
NO_VARIABLES_GET_SET(Float32)
NO_VARIABLES_GET_SET(Int8)
NO_VARIABLES_GET_SET(UInt8)
NO_VARIABLES_GET_SET(Int16)
NO_VARIABLES_GET_SET(UInt16)
NO_VARIABLES_GET_SET(Int32)
NO_VARIABLES_GET_SET(UInt32)
NO_VARIABLES_GET_SET(UInt64)
NO_VARIABLES_GET_SET(String)

fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         size_t[], fmi3Binary[], size_t)
{
    // Written out because NO_VARIABLES has room for one value array and a count, while Binary also
    // has an array of sizes.
    SELF;
    return to_fmi(no_variables_of_type(*in, __func__, "a Binary", valueReferences, nValueReferences));
}

fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const size_t[], const fmi3Binary[], size_t)
{
    SELF;
    return to_fmi(no_variables_of_type(*in, __func__, "a Binary", valueReferences, nValueReferences));
}

// Clocks come without a count of values, so NO_VARIABLES doesn't fit their signature either.
fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Clock[])
{
    SELF;
    return to_fmi(no_variables_of_type(*in, __func__, "a Clock", valueReferences, nValueReferences));
}

fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Clock[])
{
    SELF;
    return to_fmi(no_variables_of_type(*in, __func__, "a Clock", valueReferences, nValueReferences));
}

// Refused without writing the count, so the caller must not read it after the fmi3Error.
fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t *) { NOT_SUPPORTED; }

fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference, size_t[], fmi3ValueReference[],
                                       size_t[], fmi3DependencyKind[], size_t)
{
    NOT_SUPPORTED;
}

fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState *FMUState)
{
    SELF;
    return to_fmi(get_state(*in, __func__, FMUState));
}

fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState)
{
    SELF;
    return to_fmi(set_state(*in, __func__, FMUState));
}

fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState *FMUState)
{
    SELF;
    // Gets the address of the importer's state pointer, not the pointer itself, unlike
    // fmi3SetFMUState, which takes the state by value.
    return to_fmi(free_state(*in, __func__, FMUState));
}

fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t *size)
{
    SELF;
    return to_fmi(serialized_size(*in, __func__, FMUState, size));
}

fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size)
{
    SELF;
    // Goes in without the cast that fmi2SerializeFMUstate needs, because FMI 3.0 bytes are
    // unsigned already.
    return to_fmi(serialize(*in, __func__, FMUState, serializedState, size));
}

fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[], size_t size,
                                   fmi3FMUState *FMUState)
{
    SELF;
    // The state comes back through FMUState; the instance itself is changed only by a later
    // fmi3SetFMUState.
    return to_fmi(deserialize(*in, __func__, serializedState, size, FMUState));
}

// None of the arrays has a name, so neither the seed is read nor the result written.
fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                        const fmi3ValueReference[], size_t, const fmi3Float64[], size_t, fmi3Float64[],
                                        size_t)
{
    NOT_SUPPORTED;
}

fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                    const fmi3ValueReference[], size_t, const fmi3Float64[], size_t, fmi3Float64[],
                                    size_t)
{
    NOT_SUPPORTED;
}

fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) { NOT_SUPPORTED; }
fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) { NOT_SUPPORTED; }

// This and the interval and shift functions that follow concern clocks. The model has none, so
// they refuse whatever references they are given, even an empty list.
fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[],
                                  fmi3IntervalQualifier[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                   fmi3UInt64[], fmi3IntervalQualifier[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3Float64[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Float64[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                   const fmi3UInt64[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Float64[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                const fmi3UInt64[])
{
    NOT_SUPPORTED;
}

fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) { NOT_SUPPORTED; }

// The five flags and the next event time are left as they were. An importer that ignores the
// fmi3Error would be reading its own old values.
fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean *, fmi3Boolean *, fmi3Boolean *,
                                    fmi3Boolean *, fmi3Boolean *, fmi3Float64 *)
{
    NOT_SUPPORTED;
}

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) { NOT_SUPPORTED; }

fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean, fmi3Boolean *, fmi3Boolean *)
{
    NOT_SUPPORTED;
}

// An importer can't move the time by itself: it gives a start time on entering initialization and
// then the points and sizes of its steps.
fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64) { NOT_SUPPORTED; }
fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64[], size_t) { NOT_SUPPORTED; }
fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64[], size_t) { NOT_SUPPORTED; }
fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64[], size_t) { NOT_SUPPORTED; }
fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64[], size_t) { NOT_SUPPORTED; }
fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64[], size_t) { NOT_SUPPORTED; }
// Refuses to answer instead of reporting 0, and so does the function for the number of continuous
// states. An importer can't use them to find out that there are none.
fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t *) { NOT_SUPPORTED; }
fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t *) { NOT_SUPPORTED; }
// The way back from event mode to stepping, which has no use here because event mode can't be
// entered.
fmi3Status fmi3EnterStepMode(fmi3Instance instance) { NOT_SUPPORTED; }

fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference[], size_t, const fmi3Int32[],
                                    fmi3Float64[], size_t)
{
    NOT_SUPPORTED;
}

// Checks the four output pointers and leaves the step itself to do_step, the same function that
// serves fmi2DoStep. The unnamed flag, on whether the importer may return to an earlier state, is
// ignored.
fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize,
                      fmi3Boolean, fmi3Boolean *eventHandlingNeeded, fmi3Boolean *terminateSimulation,
                      fmi3Boolean *earlyReturn, fmi3Float64 *lastSuccessfulTime)
{
    SELF;
    // All four pointers are checked before do_step, so a call whose results couldn't be delivered
    // does not move the model. The first null one ends the call: if earlyReturn and
    // lastSuccessfulTime are both null, only earlyReturn is named in the message.
    if (!eventHandlingNeeded) return to_fmi(fail(in, __func__, "eventHandlingNeeded is a null pointer"));
    if (!terminateSimulation) return to_fmi(fail(in, __func__, "terminateSimulation is a null pointer"));
    if (!earlyReturn) return to_fmi(fail(in, __func__, "earlyReturn is a null pointer"));
    if (!lastSuccessfulTime) return to_fmi(fail(in, __func__, "lastSuccessfulTime is a null pointer"));
    // Here do_step also gets the places for the flags and the time reached, which fmi2DoStep
    // leaves out, so it has to work with and without them.
    return to_fmi(do_step(*in, __func__, currentCommunicationPoint, communicationStepSize, eventHandlingNeeded,
                          terminateSimulation, earlyReturn, lastSuccessfulTime));
}

// Belongs to scheduled execution, which fmi3InstantiateScheduledExecution refuses, so no instance
// made here has a partition to run.
fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference, fmi3Float64) { NOT_SUPPORTED; }
