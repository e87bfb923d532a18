// The FMI 2.0 co-simulation interface of the model: every function the
// standard declares, exported under its plain name. The model-exchange
// functions, and those for asynchronous steps or derivatives, log and
// return fmi2Error. Memory comes from the platform layer
// (canNotUseMemoryManagementFunctions), not from the importer's callbacks.
#include "cycle_rms.h"
#include "fmi2_api.h"
#include "message.h"
#include "model.h"

// Expands one entry of the function list into an exported declaration with C linkage. The
// definitions below don't repeat extern "C": C++ gives a definition the linkage of an earlier
// declaration with the same parameter types. If a parameter type here and in the list differ, the
// definition becomes a separate C++ overload and the plain name is left without a body.
#define CYCLE_RMS_DECLARE_EXPORT(name, result, parameters) \
    extern "C" CYCLE_RMS_API result CYCLE_RMS_CALL name parameters;
// Has to stand before the definitions, since the first declaration of a function fixes its
// linkage.
CYCLE_RMS_FMI2_FUNCTIONS(CYCLE_RMS_DECLARE_EXPORT)

using namespace cycle_rms::fmu;

namespace {

// to_fmi is a bare cast, so the two enums must agree in number: ok is 0 and error is 3. Only these
// two are checked here; another Status value that reaches to_fmi needs its equal in fmi2Status
// too.
static_assert(static_cast<int>(Status::ok) == fmi2OK && static_cast<int>(Status::error) == fmi2Error);
fmi2Status to_fmi(Status s) { return static_cast<fmi2Status>(s); }

// The message is passed as an argument of "%s": the logger treats its
// message as a printf format.
void report2(LogCallback callback, void *environment, const char *instance_name, Severity severity,
             const char *message)
{
    // Without a logger the message is dropped; the caller still learns of the failure from the
    // status it gets back.
    if (!callback) return;
    const bool error = severity == Severity::error;
    // Turns the generic pointer back into the type it had in fmi2Instantiate. Calling it as any
    // other function type would be undefined, so report2 may only be paired with an FMI 2.0
    // logger.
    reinterpret_cast<fmi2CallbackLogger>(callback)(environment, instance_name, error ? fmi2Error : fmi2Warning,
                                                   error ? "logStatusError" : "logStatusWarning", "%s", message);
}

} // namespace

// Declares in for the rest of the function, which is why it isn't wrapped in a block of its own.
// The parameter must be called c and the function must return fmi2Status. A null component gives
// fmi2Error without a log line, as the logger is reached through the instance.
#define SELF                                                                                                    \
    Instance *in = static_cast<Instance *>(c);                                                                  \
    if (!in) return fmi2Error

// A whole function body. __func__ is expanded inside the function that uses the macro, so the name
// handed on is that of the FMI function the importer called.
#define NOT_SUPPORTED                                                                                           \
    SELF;                                                                                                       \
    return to_fmi(not_supported(in, __func__))

// "default" is the standard's name for its usual set of basic types. It describes the typedefs in
// fmi2_api.h, so the two have to change together.
const char *fmi2GetTypesPlatform(void) { return "default"; }
const char *fmi2GetVersion(void) { return "2.0"; }

// The loggingOn argument is ignored: passing fmi2False does not silence errors and warnings. Only
// the categories are handed on.
fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, size_t nCategories, const fmi2String categories[])
{
    SELF;
    return to_fmi(set_debug_logging(*in, __func__, nCategories, categories));
}

// The order of the checks matters: functions comes first because the logger and its environment
// are read from it, then the FMU type, then the name and GUID go to instantiate. The resource
// location, visible and loggingOn are ignored, and of the callbacks only the logger is read.
fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String,
                              const fmi2CallbackFunctions *functions, fmi2Boolean, fmi2Boolean)
{
    if (!functions) return nullptr; // nowhere to say why
    const LogCallback logger = reinterpret_cast<LogCallback>(functions->logger);
    // No Instance exists yet to hold the logger, so report2, the logger and its environment are
    // passed one by one. The final true stands where the FMI 3.0 functions pass loggingOn.
    if (fmuType != fmi2CoSimulation)
        return refuse_instance(__func__, "not supported: cycle_rms is a co-simulation FMU (fmuType must be fmi2CoSimulation)",
                               report2, logger, functions->componentEnvironment, true);
    // In FMI 2.0 loggingOn is about debug messages, which this FMU has none
    // of: errors and warnings are always logged.
    return instantiate(__func__, instanceName, fmuGUID, false, report2, logger, functions->componentEnvironment,
                       true);
}

// SELF can't be used here, as it returns a status and this function returns nothing. A null
// component is therefore passed on as it is.
void fmi2FreeInstance(fmi2Component c) { free_instance(static_cast<Instance *>(c)); }

// Keeps only the start time, in state.time, where fmi2EnterInitializationMode picks it up.
// Tolerance and stop time are ignored.
fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean, fmi2Real)
{
    SELF;
    // Checked before anything is stored, so a call that comes too late leaves state.time as it
    // was.
    if (before_initialization(*in, __func__) != Status::ok) return fmi2Error;
    // A test for finite numbers that needs no math library: 5 - 5 is 0, but infinity minus
    // infinity and NaN minus NaN are both NaN, which equals nothing. Compiler options that assume
    // finite arithmetic would break it.
    if (!(startTime - startTime == 0.0))
        return to_fmi(report(in, __func__, Message() << "startTime " << startTime << " is not a finite time"));
    in->state.time = startTime;
    return fmi2OK;
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c)
{
    SELF;
    // The start time is whatever state.time holds: the value from fmi2SetupExperiment or, without
    // that call, the one already there. FMI 3.0 passes it as an argument instead.
    return to_fmi(enter_initialization(*in, __func__, in->state.time));
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c)
{
    SELF;
    return to_fmi(exit_initialization(*in, __func__));
}

fmi2Status fmi2Terminate(fmi2Component c)
{
    SELF;
    return to_fmi(terminate(*in, __func__));
}

fmi2Status fmi2Reset(fmi2Component c)
{
    SELF;
    return to_fmi(reset(*in, __func__));
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[])
{
    SELF;
    // The shared code takes one count for the references and one for the values, as FMI 3.0 does.
    // FMI 2.0 has one value for each reference, so nvr serves as both: three references mean 3 and
    // 3.
    return to_fmi(get_float64(*in, __func__, vr, nvr, value, nvr));
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[])
{
    SELF;
    return to_fmi(set_float64(*in, __func__, vr, nvr, value, nvr));
}

// Enumerations are read and written as Integer, as is refresh.
fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[])
{
    SELF;
    return to_fmi(get_enumeration(*in, __func__, vr, nvr, value, nvr));
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[])
{
    SELF;
    return to_fmi(set_enumeration(*in, __func__, vr, nvr, value, nvr));
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[])
{
    SELF;
    // fmi2Boolean is an int, so this buffer has a different element type from the fmi3Boolean one
    // that fmi3.cpp passes to get_boolean.
    return to_fmi(get_boolean(*in, __func__, vr, nvr, value, nvr));
}

// The value array has no name because nothing is written to it; only the references are handed on.
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String[])
{
    SELF;
    return to_fmi(no_variables_of_type(*in, __func__, "a String", vr, nvr));
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[])
{
    SELF;
    return to_fmi(set_boolean(*in, __func__, vr, nvr, value, nvr));
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String[])
{
    SELF;
    return to_fmi(no_variables_of_type(*in, __func__, "a String", vr, nvr));
}

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate *FMUstate)
{
    SELF;
    return to_fmi(get_state(*in, __func__, FMUstate));
}

fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate)
{
    SELF;
    return to_fmi(set_state(*in, __func__, FMUstate));
}

fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate *FMUstate)
{
    SELF;
    return to_fmi(free_state(*in, __func__, FMUstate));
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t *size)
{
    SELF;
    return to_fmi(serialized_size(*in, __func__, FMUstate, size));
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size)
{
    SELF;
    // fmi2Byte is a plain char, whose sign depends on the platform. The shared code works on
    // unsigned char, and the cast changes only the type, not the bytes.
    return to_fmi(serialize(*in, __func__, FMUstate, reinterpret_cast<unsigned char *>(serializedState), size));
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                   fmi2FMUstate *FMUstate)
{
    SELF;
    return to_fmi(
        deserialize(*in, __func__, reinterpret_cast<const unsigned char *>(serializedState), size, FMUstate));
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference[], size_t,
                                        const fmi2ValueReference[], size_t, const fmi2Real[], fmi2Real[])
{
    NOT_SUPPORTED;
}

fmi2Status fmi2EnterEventMode(fmi2Component c) { NOT_SUPPORTED; }
fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo *) { NOT_SUPPORTED; }
fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) { NOT_SUPPORTED; }
fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean, fmi2Boolean *, fmi2Boolean *) { NOT_SUPPORTED; }
fmi2Status fmi2SetTime(fmi2Component c, fmi2Real) { NOT_SUPPORTED; }
fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real[], size_t) { NOT_SUPPORTED; }
fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real[], size_t) { NOT_SUPPORTED; }
fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real[], size_t) { NOT_SUPPORTED; }
fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real[], size_t) { NOT_SUPPORTED; }
fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real[], size_t) { NOT_SUPPORTED; }

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2Integer[],
                                       const fmi2Real[])
{
    NOT_SUPPORTED;
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2Integer[],
                                        fmi2Real[])
{
    NOT_SUPPORTED;
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean)
{
    SELF;
    // The last argument, about whether the importer may still go back to an earlier state, is
    // ignored. FMI 2.0 has no output pointers here, so do_step is called without the four that
    // fmi3DoStep adds.
    return to_fmi(do_step(*in, __func__, currentCommunicationPoint, communicationStepSize));
}

// Steps finish before fmi2DoStep returns: nothing is ever pending.
fmi2Status fmi2CancelStep(fmi2Component c) { NOT_SUPPORTED; }
fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind, fmi2Status *) { NOT_SUPPORTED; }

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real *value)
{
    SELF;
    // The kind is checked before the pointer, so an unsupported kind is reported as such even when
    // value is null.
    if (s != fmi2LastSuccessfulTime) return to_fmi(not_supported(in, __func__));
    if (!value) return to_fmi(fail(in, __func__, "value is a null pointer"));
    *value = in->state.time;
    return fmi2OK;
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind, fmi2Integer *) { NOT_SUPPORTED; }

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value)
{
    SELF;
    // fmi2Terminated asks whether the FMU wants the simulation to end. The answer is a constant
    // fmi2False, whatever the instance has done so far.
    if (s != fmi2Terminated) return to_fmi(not_supported(in, __func__));
    if (!value) return to_fmi(fail(in, __func__, "value is a null pointer"));
    *value = fmi2False;
    return fmi2OK;
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind, fmi2String *) { NOT_SUPPORTED; }
