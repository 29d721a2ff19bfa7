using System.Runtime.CompilerServices;

[assembly: InternalsVisibleTo("Kiv.Editor.Tests")]
