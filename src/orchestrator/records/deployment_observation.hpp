// What a deployment check saw of one requested software component: the
// `DeploymentObservation` record, declared with its JSON form among the
// deployment records.
#pragma once

#include "orchestrator/records/deployment_records.hpp"
