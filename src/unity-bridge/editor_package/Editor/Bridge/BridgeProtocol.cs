using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // The request of one bridge run, as the back end writes it into
    // .kiv/bridge/<commandId>.request.json. Field order is the wire order and
    // also the order of the command fingerprint's serialisation.
    [Serializable]
    internal sealed class BridgeCommand
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string operation = "";
        public string projectId = "";
        public bool dryRun;
        public string expectedProjectFingerprint = "";
        public BridgePayload payload = new BridgePayload();
    }

    [Serializable]
    internal sealed class BridgePayload
    {
        public string avatarGlobalObjectId = "";
        public string avatarArmatureGlobalObjectId = "";
        public string outfitGlobalObjectId = "";
        public string outfitArmatureGlobalObjectId = "";
        public string toggleName = "";
        public string sourcePackagePath = "";
        public string sourcePackageSha256 = "";
        public string manifestSha256 = "";
        public string packageId = "";
        public string packageDisplayName = "";
        public string packageVersion = "";
        public List<BridgePackageDependency> packageDependencies = new List<BridgePackageDependency>();
        public string stagingToken = "";
        public List<string> expectedAssetPaths = new List<string>();
        public string planHash = "";
        public string planSchemaVersion = "";
        public string planRef = "";
        public string snapshotId = "";
    }

    [Serializable]
    internal sealed class BridgePackageDependency
    {
        public string packageId = "";
        public string version = "";
    }

    [Serializable]
    internal sealed class BridgeDiagnostic
    {
        public string code = "";
        public string severity = "info";
        public string message = "";

        public static BridgeDiagnostic Info(string code, string message)
        {
            return new BridgeDiagnostic { code = code, severity = "info", message = message };
        }

        public static BridgeDiagnostic Warning(string code, string message)
        {
            return new BridgeDiagnostic { code = code, severity = "warning", message = message };
        }

        public static BridgeDiagnostic Error(string code, string message)
        {
            return new BridgeDiagnostic { code = code, severity = "error", message = message };
        }
    }

    [Serializable]
    internal sealed class BridgeResolvedSource
    {
        public string sourceKind = "";
        public string artifactSha256 = "";
        public string warehouseItemId = "";
    }

    // One step receipt per plan job of a production job.
    [Serializable]
    internal sealed class BridgeStep
    {
        public string kind = "";
        public string status = "pending";
        public string warning = "";
        public BridgeResolvedSource resolvedSource;
    }

    [Serializable]
    internal sealed class BridgeData
    {
        public string projectFingerprint = "";
        public string projectFingerprintBefore = "";
        public string avatarName = "";
        public string outfitName = "";
        public string basis = "";
        public int triangles;
        public int materialSlots;
        public int skinnedMeshRenderers;
        public int bones;
        public List<string> recommendations = new List<string>();
        public List<string> importedAssetPaths = new List<string>();
        public string packageRoot = "";
        public List<string> loadedAssetPaths = new List<string>();
        public string commandFingerprint = "";
        public bool replayed;
        public bool dryRun;
        public string planHash = "";
        public List<BridgeStep> steps = new List<BridgeStep>();
        public string snapshotId = "";
        public string restoredFrom = "";
        public string instanceGlobalObjectId = "";
    }

    [Serializable]
    internal sealed class BridgeResult
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string operation = "";
        public string status = "rejected";
        public List<string> changedPaths = new List<string>();
        public List<BridgeDiagnostic> diagnostics = new List<BridgeDiagnostic>();
        public BridgeData data = new BridgeData();

        public const string Succeeded = "succeeded";
        public const string Failed = "failed";
        public const string Rejected = "rejected";

        public static BridgeResult Success(BridgeCommand command)
        {
            return new BridgeResult { commandId = command.commandId, status = Succeeded };
        }

        public static BridgeResult Reject(BridgeCommand command, string code, string message)
        {
            return Refusal(command, Rejected, code, message);
        }

        public static BridgeResult Fail(BridgeCommand command, string code, string message)
        {
            return Refusal(command, Failed, code, message);
        }

        private static BridgeResult Refusal(BridgeCommand command, string status, string code, string message)
        {
            var result = new BridgeResult
            {
                commandId = command == null || string.IsNullOrWhiteSpace(command.commandId) ? "unknown" : command.commandId,
                status = status,
            };
            result.diagnostics.Add(BridgeDiagnostic.Error(code, message));
            return result;
        }

        public BridgeResult AddInfo(string code, string message)
        {
            diagnostics.Add(BridgeDiagnostic.Info(code, message));
            return this;
        }
    }

    // The members of a production-job plan file that the editor consumes; the
    // plan's own schema stays the authority and every other member is ignored.
    [Serializable]
    internal sealed class BridgePlanDocument
    {
        public string schemaVersion = "";
        public string planId = "";
        public BridgePlanTarget target = new BridgePlanTarget();
        public List<BridgePlanJob> jobs = new List<BridgePlanJob>();
    }

    [Serializable]
    internal sealed class BridgePlanTarget
    {
        public string avatarInstanceId = "";
    }

    [Serializable]
    internal sealed class BridgePlanJob
    {
        public string jobId = "";
        public string kind = "";
        public BridgeResolvedSource resolvedSource = new BridgeResolvedSource();
        public string assetId = "";
        public string selectorId = "";
        public string bone = "";
        public string objectPath = "";
        public bool active;
        public BridgeLocalTransform localTransform = new BridgeLocalTransform();
        public BridgeObjectSelector selector = new BridgeObjectSelector();
        public string sourcePackagePath = "";
        public string sourcePackageSha256 = "";
        public string manifestSha256 = "";
        public List<string> expectedAssetPaths = new List<string>();
    }

    [Serializable]
    internal sealed class BridgeLocalTransform
    {
        public float px;
        public float py;
        public float pz;
        public float qx;
        public float qy;
        public float qz;
        public float qw = 1f;
        public float sx = 1f;
        public float sy = 1f;
        public float sz = 1f;
    }

    [Serializable]
    internal sealed class BridgeObjectSelector
    {
        public string selectorId = "";
        public string catalogEntryId = "";
        public List<string> pathHint = new List<string>();
    }
}
