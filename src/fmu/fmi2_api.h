// Our declarations of the FMI 2.0 C interface: the types and every function
// the standard declares, written from its published text. Shared by the FMU
// (which defines the functions) and the test host (which loads them).
//
// CYCLE_RMS_FMI2_FUNCTIONS(X) lists each function once as
// X(name, return type, (parameters)), as in fmi3_api.h.
#pragma once

#include <stddef.h>

extern "C" {

// An opaque handle for the importer. Inside the FMU it is an Instance, and fmi2.cpp casts it back,
// so only pointers that came from fmi2Instantiate may be passed as one.
typedef void *fmi2Component;
// Belongs to the importer: the FMU hands it back with each log message and does not look inside.
typedef void *fmi2ComponentEnvironment;
// Also opaque to the importer, which gets it from fmi2GetFMUstate or fmi2DeSerializeFMUstate and
// gives it back through fmi2FreeFMUstate.
typedef void *fmi2FMUstate;
// The number that names a variable in the get and set calls. These typedefs are part of the binary
// interface: a change of width here breaks calls between the FMU and an importer built with the
// standard's types.
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
// An int, not a C++ bool: an array of three takes 12 bytes where int has 4, so it can't be passed
// on as an array of bool.
typedef int fmi2Boolean;
typedef char fmi2Char;
// Ended by 0, since no length goes with it.
typedef const fmi2Char *fmi2String;
// Plain char, signed or unsigned depending on the platform; cast to unsigned char before doing
// arithmetic on serialized bytes.
typedef char fmi2Byte;

// Macros for an int type, so comparing a flag with fmi2True misses other nonzero values: 2 counts
// as true in an if but isn't equal to 1.
#define fmi2True 1
#define fmi2False 0

// The order sets the numbers, from fmi2OK as 0 through fmi2Error as 3 to fmi2Pending as 5. They
// cross the library boundary as numbers, and fmi2.cpp casts its own Status straight to this type,
// so nothing may be inserted or moved.
typedef enum { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;
// fmi2ModelExchange is 0 and fmi2CoSimulation is 1; fmi2Instantiate accepts only the second.
typedef enum { fmi2ModelExchange, fmi2CoSimulation } fmi2Type;
// Selects what the fmi2Get...Status functions are asked for. This FMU answers
// fmi2LastSuccessfulTime as a Real and fmi2Terminated as a Boolean, and refuses the other
// combinations.
typedef enum { fmi2DoStepStatus, fmi2PendingStatus, fmi2LastSuccessfulTime, fmi2Terminated } fmi2StatusKind;

// The logger takes a printf format and its arguments.
typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment componentEnvironment, fmi2String instanceName,
                                   fmi2Status status, fmi2String category, fmi2String message, ...);
// Takes a count and an element size, like calloc: 10 and 8 ask for 80 bytes. This FMU does not
// call it, but the type is needed for the layout of fmi2CallbackFunctions.
typedef void *(*fmi2CallbackAllocateMemory)(size_t nobj, size_t size);
typedef void (*fmi2CallbackFreeMemory)(void *obj);
// Meant for steps that end after fmi2DoStep has returned. This FMU has no such steps and does not
// call it.
typedef void (*fmi2StepFinished)(fmi2ComponentEnvironment componentEnvironment, fmi2Status status);

// Filled in by the importer and read by the FMU through a pointer, so the order and types of the
// fields are fixed by the standard. Removing even an unused one would shift those after it, and
// the FMU would read the wrong pointer as the environment.
typedef struct {
    fmi2CallbackLogger logger;
    fmi2CallbackAllocateMemory allocateMemory;
    fmi2CallbackFreeMemory freeMemory;
    fmi2StepFinished stepFinished;
    // Comes last, after four function pointers: at byte 32 where pointers have 8 bytes. It is
    // passed as the first argument of the logger.
    fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

// Output of fmi2NewDiscreteStates, which this FMU refuses without writing to it. It is declared so
// that the signature is complete.
typedef struct {
    fmi2Boolean newDiscreteStatesNeeded;
    fmi2Boolean terminateSimulation;
    fmi2Boolean nominalsOfContinuousStatesChanged;
    fmi2Boolean valuesOfContinuousStatesChanged;
    // Says whether nextEventTime holds a value; when it is fmi2False, that field is to be ignored.
    fmi2Boolean nextEventTimeDefined;
    // Where int has 4 bytes and double is aligned to 8, the five flags fill bytes 0 to 19, four
    // bytes of padding follow and this field starts at byte 24.
    fmi2Real nextEventTime;
} fmi2EventInfo;

} // extern "C"

// X is a macro the user supplies, so declarations made from this list can't drift apart. The
// parameters stand in their own parentheses, which keeps their commas from splitting the macro's
// arguments and lets them follow a name directly. With the macro in fmi2.cpp, the entry for
// fmi2Terminate ends as fmi2Status, the calling convention, then fmi2Terminate(fmi2Component c). A
// new entry needs a definition in fmi2.cpp as well, or the exported name has no body. Each line
// but the last must end in a backslash.
#define CYCLE_RMS_FMI2_FUNCTIONS(X)                                                                             \
    X(fmi2GetTypesPlatform, const char *, (void))                                                               \
    X(fmi2GetVersion, const char *, (void))                                                                     \
    X(fmi2SetDebugLogging, fmi2Status,                                                                          \
      (fmi2Component c, fmi2Boolean loggingOn, size_t nCategories, const fmi2String categories[]))              \
    X(fmi2Instantiate, fmi2Component,                                                                           \
      (fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String fmuResourceLocation,           \
       const fmi2CallbackFunctions *functions, fmi2Boolean visible, fmi2Boolean loggingOn))                     \
    X(fmi2FreeInstance, void, (fmi2Component c))                                                                \
    X(fmi2SetupExperiment, fmi2Status,                                                                          \
      (fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance, fmi2Real startTime,                   \
       fmi2Boolean stopTimeDefined, fmi2Real stopTime))                                                         \
    X(fmi2EnterInitializationMode, fmi2Status, (fmi2Component c))                                               \
    X(fmi2ExitInitializationMode, fmi2Status, (fmi2Component c))                                                \
    X(fmi2Terminate, fmi2Status, (fmi2Component c))                                                             \
    X(fmi2Reset, fmi2Status, (fmi2Component c))                                                                 \
    X(fmi2GetReal, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]))  \
    X(fmi2GetInteger, fmi2Status,                                                                               \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]))                        \
    X(fmi2GetBoolean, fmi2Status,                                                                               \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]))                        \
    X(fmi2GetString, fmi2Status, (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[])) \
    X(fmi2SetReal, fmi2Status,                                                                                  \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]))                     \
    X(fmi2SetInteger, fmi2Status,                                                                               \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]))                  \
    X(fmi2SetBoolean, fmi2Status,                                                                               \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]))                  \
    X(fmi2SetString, fmi2Status,                                                                                \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]))                   \
    X(fmi2GetFMUstate, fmi2Status, (fmi2Component c, fmi2FMUstate * FMUstate))                                  \
    X(fmi2SetFMUstate, fmi2Status, (fmi2Component c, fmi2FMUstate FMUstate))                                    \
    X(fmi2FreeFMUstate, fmi2Status, (fmi2Component c, fmi2FMUstate * FMUstate))                                 \
    X(fmi2SerializedFMUstateSize, fmi2Status, (fmi2Component c, fmi2FMUstate FMUstate, size_t * size))          \
    X(fmi2SerializeFMUstate, fmi2Status,                                                                        \
      (fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size))                        \
    X(fmi2DeSerializeFMUstate, fmi2Status,                                                                      \
      (fmi2Component c, const fmi2Byte serializedState[], size_t size, fmi2FMUstate * FMUstate))                \
    X(fmi2GetDirectionalDerivative, fmi2Status,                                                                 \
      (fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,                               \
       const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]))   \
    X(fmi2EnterEventMode, fmi2Status, (fmi2Component c))                                                        \
    X(fmi2NewDiscreteStates, fmi2Status, (fmi2Component c, fmi2EventInfo * fmi2eventInfo))                      \
    X(fmi2EnterContinuousTimeMode, fmi2Status, (fmi2Component c))                                               \
    X(fmi2CompletedIntegratorStep, fmi2Status,                                                                  \
      (fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint, fmi2Boolean * enterEventMode,             \
       fmi2Boolean * terminateSimulation))                                                                      \
    X(fmi2SetTime, fmi2Status, (fmi2Component c, fmi2Real time))                                                \
    X(fmi2SetContinuousStates, fmi2Status, (fmi2Component c, const fmi2Real x[], size_t nx))                    \
    X(fmi2GetDerivatives, fmi2Status, (fmi2Component c, fmi2Real derivatives[], size_t nx))                     \
    X(fmi2GetEventIndicators, fmi2Status, (fmi2Component c, fmi2Real eventIndicators[], size_t ni))             \
    X(fmi2GetContinuousStates, fmi2Status, (fmi2Component c, fmi2Real x[], size_t nx))                          \
    X(fmi2GetNominalsOfContinuousStates, fmi2Status, (fmi2Component c, fmi2Real x_nominal[], size_t nx))        \
    X(fmi2SetRealInputDerivatives, fmi2Status,                                                                  \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[],                   \
       const fmi2Real value[]))                                                                                 \
    X(fmi2GetRealOutputDerivatives, fmi2Status,                                                                 \
      (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[], fmi2Real value[])) \
    X(fmi2DoStep, fmi2Status,                                                                                   \
      (fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,                     \
       fmi2Boolean noSetFMUStatePriorToCurrentPoint))                                                           \
    X(fmi2CancelStep, fmi2Status, (fmi2Component c))                                                            \
    X(fmi2GetStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Status *value))                  \
    X(fmi2GetRealStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Real *value))                \
    X(fmi2GetIntegerStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Integer *value))          \
    X(fmi2GetBooleanStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value))          \
    X(fmi2GetStringStatus, fmi2Status, (fmi2Component c, const fmi2StatusKind s, fmi2String *value))
