package Generic;
1;
