namespace Kiv.Editor.Bridge
{
    // One picture to render: where to write it and the camera's yaw around
    // the model (0 is the avatar's front).
    internal sealed class PreviewView
    {
        public string outputPath;
        public float yawDegrees;

        public PreviewView(string outputPath, float yawDegrees)
        {
            this.outputPath = outputPath;
            this.yawDegrees = yawDegrees;
        }
    }
}
