// Our declarations of the FMI 3.0 C interface: the types and every function
// the standard declares, written from its published text. Shared by the FMU
// (which defines the functions) and the test host (which loads them).
//
// CYCLE_RMS_FMI3_FUNCTIONS(X) lists each function once as
// X(name, return type, (parameters)); the FMU declares its exports from it,
// an importer its function pointer types, so the two cannot disagree.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Gives the importer and the FMU one binary contract: fixed-width value types, opaque handles,
// callback types and a macro list of the functions that use them. An instantiate function returns
// an fmi3Instance, which the importer passes back as the first argument of the other calls until
// fmi3FreeInstance; fmi3GetVersion alone works without one. Values travel in arrays owned by the
// caller and addressed by value references, while most calls report through fmi3Status. The
// callbacks run the other way, from the FMU into the importer, and are handed over when the
// instance is made.
typedef void *fmi3Instance;
// The importer's own pointer, given at instantiation and handed back unchanged as the first
// argument of the log, clock and intermediate update callbacks. The FMU has no knowledge of what
// it points to, so it can only store it and pass it on. As this, fmi3Instance and fmi3FMUState are
// all void *, the compiler does not notice when one is passed in place of another.
typedef void *fmi3InstanceEnvironment;
// In this FMU the handle points to a box with a magic number and a copy of the model state.
// fmi3FMUState * is itself a pointer that converts silently to void *, and in C the reverse
// conversion is silent too, so an importer can pass the state where its address is wanted. That is
// why free_state compares the first word it reads with the magic number. A null handle asks
// get_state for a new box; a non-null one is checked and overwritten in place.
typedef void *fmi3FMUState;
// Names a variable, or a clock, within one instance. One reference can stand for an array, so the
// getters and setters take two counts: for a scalar and an array of three elements,
// nValueReferences is 2 and nValues is 4. The type is the same as fmi3UInt32, so a mix-up of
// references and values compiles.
typedef uint32_t fmi3ValueReference;
typedef float fmi3Float32;
// Besides variable values this type carries times, step sizes, tolerances, states and derivatives.
// Times are plain doubles, so a communication point reached by adding up steps carries rounding:
// ten additions of 0.1 do not give exactly 1.0.
typedef double fmi3Float64;
typedef int8_t fmi3Int8;
// The same underlying type as fmi3Byte, so overloads or template specializations for the two would
// collide. The same holds for fmi3Boolean and fmi3Clock. Code that must tell them apart has to go
// by the function called, not by the argument type.
typedef uint8_t fmi3UInt8;
typedef int16_t fmi3Int16;
typedef uint16_t fmi3UInt16;
// Also the type of the orders in fmi3GetOutputDerivatives, which run parallel to the value
// references. To ask for the first and second derivative of one output, list its reference twice
// with orders 1 and 2.
typedef int32_t fmi3Int32;
typedef uint32_t fmi3UInt32;
typedef int64_t fmi3Int64;
// Also holds the counters and resolutions of clock intervals and shifts, where the time is counter
// / resolution in seconds. A third of a second is counter 1 and resolution 3, which is exact,
// while the decimal functions have to round it to a double.
typedef uint64_t fmi3UInt64;
// This is the C++ bool, one per array element and not packed bits. Any byte other than 0 or 1 read
// as a bool is undefined behaviour, so raw memory must be converted by a comparison before it goes
// into such an array.
typedef bool fmi3Boolean;
typedef char fmi3Char;
// Comes without a length, so the text has to end with a zero character. The const here protects
// the characters only: a getter's fmi3String values[] has slots the FMU writes pointers into,
// while the setter's const fmi3String values[] has slots that are read-only too.
typedef const fmi3Char *fmi3String;
// Unsigned, which matters when a serialized state is put together from bytes: 0x80 widens to 128,
// where a signed type would give -128 and fill the upper bits of the number with ones.
typedef uint8_t fmi3Byte;
// A pointer without a length, and the data may contain zero bytes, so fmi3GetBinary and
// fmi3SetBinary carry a parallel valueSizes array. This extra parameter keeps them out of the
// shared list of getters and setters.
typedef const fmi3Byte *fmi3Binary;
// The clock functions take no nValues: there is exactly one fmi3Clock for each value reference, so
// the values array must have nValueReferences elements.
typedef bool fmi3Clock;

// The numbers cross the binary boundary, so the order must stay as it is: fmi3OK is 0 and
// fmi3Fatal is 4. They rise with severity, so status > fmi3Warning picks out discard, error and
// fatal. A test for nonzero also catches fmi3Warning, after which the call's results can still be
// used.
typedef enum { fmi3OK, fmi3Warning, fmi3Discard, fmi3Error, fmi3Fatal } fmi3Status;

// Says how an unknown depends on one known, as an element of the dependencyKinds array that
// fmi3GetVariableDependencies fills. The values are counted from 0 in this order and are part of
// the binary interface, so nothing may be inserted or moved.
typedef enum {
    // Being 0, this is also what an array cleared to zero bytes reads as, so a cleared but
    // unfilled array looks like a list of independent entries.
    fmi3Independent,
    // A linear dependency whose factor never changes, such as y = 3 * u.
    fmi3Constant,
    // Linear with a factor that stays put once initialization is over, such as y = p * u with a
    // fixed parameter p.
    fmi3Fixed,
    // As for a fixed factor, but p may be a tunable parameter, so a stored factor has to be
    // refreshed after p is changed.
    fmi3Tunable,
    // The factor may change at events and holds between them, so a stored one is good only until
    // the next event.
    fmi3Discrete,
    // No structure is promised, as with y = u * u, where the factor 2 * u moves with u itself.
    // This is the cautious answer when nothing narrower can be shown.
    fmi3Dependent
} fmi3DependencyKind;

// Goes with each element that fmi3GetIntervalDecimal or fmi3GetIntervalFraction returns, and has
// to be read before the interval: with fmi3IntervalNotYetKnown there is no interval to use, and
// with fmi3IntervalUnchanged the earlier one still applies. A qualifier array cleared to zero
// reads as not yet known.
typedef enum { fmi3IntervalNotYetKnown, fmi3IntervalUnchanged, fmi3IntervalChanged } fmi3IntervalQualifier;

// Taken by all three instantiate functions. The typedef stands inside extern "C", so the pointer
// type has C linkage and fits a callback written in C. It returns nothing, so the FMU cannot learn
// whether a message was handled, and the status passed here is separate from the one the running
// function returns: free_state sends a warning and still returns ok.
typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
// Taken by fmi3InstantiateScheduledExecution only. It names neither a clock nor a time, so the
// importer has to query the instance to find out which clock's interval has changed.
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
// Taken by fmi3InstantiateCoSimulation only. The two pointers at the end are answers from the
// importer, and earlyReturnTime counts only if earlyReturnRequested was set to true. If a step
// from 1.0 of size 0.5 ends early at 1.2, fmi3DoStep reports that through earlyReturn and a
// lastSuccessfulTime of 1.2. Four flags of the same type stand in a row, so swapped arguments
// compile without a word.
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean *earlyReturnRequested, fmi3Float64 *earlyReturnTime);
// Has no parameters, not even the instance environment, so the importer cannot tell from the call
// which instance is asking. Each lock needs its matching unlock on every path out of the protected
// section, early returns included.
typedef void (*fmi3LockPreemptionCallback)(void);
typedef void (*fmi3UnlockPreemptionCallback)(void);

} // extern "C"

// Get and Set of one variable type: X(name, value type).
#define CYCLE_RMS_FMI3_ARRAY_ACCESS(X, GET_OR_SET, CONST)                                                     \
    X(fmi3##GET_OR_SET##Float32, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                                              size_t nValueReferences, CONST fmi3Float32 values[], size_t nValues)) \
    X(fmi3##GET_OR_SET##Float64, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                                              size_t nValueReferences, CONST fmi3Float64 values[], size_t nValues)) \
    X(fmi3##GET_OR_SET##Int8, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],    \
                                           size_t nValueReferences, CONST fmi3Int8 values[], size_t nValues))    \
    X(fmi3##GET_OR_SET##UInt8, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],   \
                                            size_t nValueReferences, CONST fmi3UInt8 values[], size_t nValues))  \
    X(fmi3##GET_OR_SET##Int16, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],   \
                                            size_t nValueReferences, CONST fmi3Int16 values[], size_t nValues))  \
    X(fmi3##GET_OR_SET##UInt16, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],  \
                                             size_t nValueReferences, CONST fmi3UInt16 values[], size_t nValues)) \
    X(fmi3##GET_OR_SET##Int32, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],   \
                                            size_t nValueReferences, CONST fmi3Int32 values[], size_t nValues))  \
    X(fmi3##GET_OR_SET##UInt32, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],  \
                                             size_t nValueReferences, CONST fmi3UInt32 values[], size_t nValues)) \
    X(fmi3##GET_OR_SET##Int64, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],   \
                                            size_t nValueReferences, CONST fmi3Int64 values[], size_t nValues))  \
    X(fmi3##GET_OR_SET##UInt64, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],  \
                                             size_t nValueReferences, CONST fmi3UInt64 values[], size_t nValues)) \
    X(fmi3##GET_OR_SET##Boolean, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                                              size_t nValueReferences, CONST fmi3Boolean values[], size_t nValues)) \
    X(fmi3##GET_OR_SET##String, fmi3Status, (fmi3Instance instance, const fmi3ValueReference valueReferences[],  \
                                             size_t nValueReferences, CONST fmi3String values[], size_t nValues))

// Expands to nothing but calls of X, without separators, so X must supply its own semicolon: with
// X(name, ret, params) defined as ret name params; each entry becomes a prototype. The parentheses
// around the parameters keep their commas within one macro argument. The list stands outside
// extern "C", so the user must add C linkage or the exported names are mangled. The empty last
// argument after Get leaves its arrays writable, where Set passes const. An X that wraps calls
// must cope with return types other than fmi3Status, void among them. A // comment inside would
// swallow the rest of the list.
#define CYCLE_RMS_FMI3_FUNCTIONS(X)                                                                             \
    X(fmi3GetVersion, const char *, (void))                                                                     \
    X(fmi3SetDebugLogging, fmi3Status,                                                                          \
      (fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories, const fmi3String categories[]))        \
    X(fmi3InstantiateModelExchange, fmi3Instance,                                                               \
      (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,    \
       fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage))  \
    X(fmi3InstantiateCoSimulation, fmi3Instance,                                                                \
      (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,    \
       fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,                        \
       const fmi3ValueReference requiredIntermediateVariables[], size_t nRequiredIntermediateVariables,         \
       fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,                          \
       fmi3IntermediateUpdateCallback intermediateUpdate))                                                      \
    X(fmi3InstantiateScheduledExecution, fmi3Instance,                                                          \
      (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,    \
       fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,   \
       fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption,                          \
       fmi3UnlockPreemptionCallback unlockPreemption))                                                          \
    X(fmi3FreeInstance, void, (fmi3Instance instance))                                                          \
    X(fmi3EnterInitializationMode, fmi3Status,                                                                  \
      (fmi3Instance instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance, fmi3Float64 startTime,       \
       fmi3Boolean stopTimeDefined, fmi3Float64 stopTime))                                                      \
    X(fmi3ExitInitializationMode, fmi3Status, (fmi3Instance instance))                                          \
    X(fmi3EnterEventMode, fmi3Status, (fmi3Instance instance))                                                  \
    X(fmi3Terminate, fmi3Status, (fmi3Instance instance))                                                       \
    X(fmi3Reset, fmi3Status, (fmi3Instance instance))                                                           \
    CYCLE_RMS_FMI3_ARRAY_ACCESS(X, Get, )                                                                       \
    X(fmi3GetBinary, fmi3Status,                                                                                \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       size_t valueSizes[], fmi3Binary values[], size_t nValues))                                               \
    X(fmi3GetClock, fmi3Status,                                                                                 \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       fmi3Clock values[]))                                                                                     \
    CYCLE_RMS_FMI3_ARRAY_ACCESS(X, Set, const)                                                                  \
    X(fmi3SetBinary, fmi3Status,                                                                                \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const size_t valueSizes[], const fmi3Binary values[], size_t nValues))                                   \
    X(fmi3SetClock, fmi3Status,                                                                                 \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const fmi3Clock values[]))                                                                               \
    X(fmi3GetNumberOfVariableDependencies, fmi3Status,                                                          \
      (fmi3Instance instance, fmi3ValueReference valueReference, size_t * nDependencies))                       \
    X(fmi3GetVariableDependencies, fmi3Status,                                                                  \
      (fmi3Instance instance, fmi3ValueReference dependent, size_t elementIndicesOfDependent[],                 \
       fmi3ValueReference independents[], size_t elementIndicesOfIndependents[],                                \
       fmi3DependencyKind dependencyKinds[], size_t nDependencies))                                             \
    X(fmi3GetFMUState, fmi3Status, (fmi3Instance instance, fmi3FMUState * FMUState))                            \
    X(fmi3SetFMUState, fmi3Status, (fmi3Instance instance, fmi3FMUState FMUState))                              \
    X(fmi3FreeFMUState, fmi3Status, (fmi3Instance instance, fmi3FMUState * FMUState))                           \
    X(fmi3SerializedFMUStateSize, fmi3Status, (fmi3Instance instance, fmi3FMUState FMUState, size_t * size))    \
    X(fmi3SerializeFMUState, fmi3Status,                                                                        \
      (fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size))                  \
    X(fmi3DeserializeFMUState, fmi3Status,                                                                      \
      (fmi3Instance instance, const fmi3Byte serializedState[], size_t size, fmi3FMUState * FMUState))          \
    X(fmi3GetDirectionalDerivative, fmi3Status,                                                                 \
      (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,                            \
       const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,               \
       fmi3Float64 sensitivity[], size_t nSensitivity))                                                         \
    X(fmi3GetAdjointDerivative, fmi3Status,                                                                     \
      (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,                            \
       const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,               \
       fmi3Float64 sensitivity[], size_t nSensitivity))                                                         \
    X(fmi3EnterConfigurationMode, fmi3Status, (fmi3Instance instance))                                          \
    X(fmi3ExitConfigurationMode, fmi3Status, (fmi3Instance instance))                                           \
    X(fmi3GetIntervalDecimal, fmi3Status,                                                                       \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       fmi3Float64 intervals[], fmi3IntervalQualifier qualifiers[]))                                            \
    X(fmi3GetIntervalFraction, fmi3Status,                                                                      \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       fmi3UInt64 counters[], fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]))                    \
    X(fmi3GetShiftDecimal, fmi3Status,                                                                          \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       fmi3Float64 shifts[]))                                                                                   \
    X(fmi3GetShiftFraction, fmi3Status,                                                                         \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       fmi3UInt64 counters[], fmi3UInt64 resolutions[]))                                                        \
    X(fmi3SetIntervalDecimal, fmi3Status,                                                                       \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const fmi3Float64 intervals[]))                                                                          \
    X(fmi3SetIntervalFraction, fmi3Status,                                                                      \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))                                            \
    X(fmi3SetShiftDecimal, fmi3Status,                                                                          \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const fmi3Float64 shifts[]))                                                                             \
    X(fmi3SetShiftFraction, fmi3Status,                                                                         \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))                                            \
    X(fmi3EvaluateDiscreteStates, fmi3Status, (fmi3Instance instance))                                          \
    X(fmi3UpdateDiscreteStates, fmi3Status,                                                                     \
      (fmi3Instance instance, fmi3Boolean * discreteStatesNeedUpdate, fmi3Boolean * terminateSimulation,        \
       fmi3Boolean * nominalsOfContinuousStatesChanged, fmi3Boolean * valuesOfContinuousStatesChanged,          \
       fmi3Boolean * nextEventTimeDefined, fmi3Float64 * nextEventTime))                                        \
    X(fmi3EnterContinuousTimeMode, fmi3Status, (fmi3Instance instance))                                         \
    X(fmi3CompletedIntegratorStep, fmi3Status,                                                                  \
      (fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean * enterEventMode,       \
       fmi3Boolean * terminateSimulation))                                                                      \
    X(fmi3SetTime, fmi3Status, (fmi3Instance instance, fmi3Float64 time))                                       \
    X(fmi3SetContinuousStates, fmi3Status,                                                                      \
      (fmi3Instance instance, const fmi3Float64 continuousStates[], size_t nContinuousStates))                  \
    X(fmi3GetContinuousStateDerivatives, fmi3Status,                                                            \
      (fmi3Instance instance, fmi3Float64 derivatives[], size_t nContinuousStates))                             \
    X(fmi3GetEventIndicators, fmi3Status,                                                                       \
      (fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators))                          \
    X(fmi3GetContinuousStates, fmi3Status,                                                                      \
      (fmi3Instance instance, fmi3Float64 continuousStates[], size_t nContinuousStates))                        \
    X(fmi3GetNominalsOfContinuousStates, fmi3Status,                                                            \
      (fmi3Instance instance, fmi3Float64 nominals[], size_t nContinuousStates))                                \
    X(fmi3GetNumberOfEventIndicators, fmi3Status, (fmi3Instance instance, size_t * nEventIndicators))           \
    X(fmi3GetNumberOfContinuousStates, fmi3Status, (fmi3Instance instance, size_t * nContinuousStates))         \
    X(fmi3EnterStepMode, fmi3Status, (fmi3Instance instance))                                                   \
    X(fmi3GetOutputDerivatives, fmi3Status,                                                                     \
      (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,              \
       const fmi3Int32 orders[], fmi3Float64 values[], size_t nValues))                                         \
    X(fmi3DoStep, fmi3Status,                                                                                   \
      (fmi3Instance instance, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize,         \
       fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean * eventHandlingNeeded,                         \
       fmi3Boolean * terminateSimulation, fmi3Boolean * earlyReturn, fmi3Float64 * lastSuccessfulTime))         \
    X(fmi3ActivateModelPartition, fmi3Status,                                                                   \
      (fmi3Instance instance, fmi3ValueReference clockReference, fmi3Float64 activationTime))
