// The global-variable part of the sample session: a few store calls from an actor, with the change events printed.
#pragma once

class AActor;

void RunSampleGlobalVariables(AActor* Context);
